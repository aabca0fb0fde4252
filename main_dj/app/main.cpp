// qova-rux3: the program.
#include "main_dj/MvSolvaneApp.h"

int main(int argc, char** argv) { return runQovaRux3(argc, argv); }

// The diagnostics channel lives in the bottom layer; this name stays for the layers above.
#pragma once

#include "platform/MvLog.h"

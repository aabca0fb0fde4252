// Helpers of the audio tests: the fixture commands are shared by every test folder.
#pragma once

#include "support/TestCommands.h"

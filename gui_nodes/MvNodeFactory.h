// The node classes of this library, handed to the skin manager's factory.
#pragma once

// Registers every node class built so far (call before making a skin manager).
void registerStandardNodeClasses();

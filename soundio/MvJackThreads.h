#pragma once

// Readies the threads libjack starts for its clients to run under the thread sanitizer; does
// nothing in other builds. It runs when the program starts (so the test programs' own clients
// are covered too); the JACK driver calls it before it opens a client, which keeps it linked
// into every program that can open one.
void prepareJackThreads();

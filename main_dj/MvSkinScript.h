// The skin script: the JavaScript a skin carries (custom node functions, a notification
// handler, an initialisation function), held in one engine with the skin script's eight
// natives. It hears every notification the controllers hear except the beat ones.
//
// Threads: the engine lives on the render thread. A skin load (GUI thread, inside the
// skin manager's lock) only queues the new text and the initialisation; the next tick
// swaps the engine and calls skinInit(-1), so no call ever runs on a deleted engine.
// Custom-node calls from the render thread run at once; from any other thread they are
// queued in order for the next tick and answered from the functions the engine had when
// it was made.
//
// A script that fills the heap, or whose call runs past its time, is stopped; its engine
// is released once the outermost call into it has returned (one log line), and the skin
// goes on without a script until a skin is loaded again. So is a script that holds the
// render thread too long: a stall again and again, or the most of the scripts' share
// (control/MvScriptTimeWindow.h; skinInit counts for neither).
#pragma once

// The hooks of the skin loader: the script text of a newly loaded skin, and its
// initialisation. Both queue for the next tick; createSkinScript answers true.
bool createSkinScript(const char* text);
void skinScriptInit();
// Calls the named function with three integers: at once on the render thread (true when
// the function exists), otherwise queued for the next tick (true when the current
// script has the function). False without a skin script.
bool callSkinScriptFunction(const char* name, int a, int b, int c);

// Start-up: installs the three hooks (keeping the others) and registers the skin
// script's notification receiver. Once.
void installSkinScript();

// The tick's step (render thread): makes a queued script (the old engine is deleted
// without a callback), runs a queued skinInit and the queued custom-node calls.
void tickSkinScript();

// True while a skin script exists (any thread).
bool hasSkinScript();
// Deletes the script and forgets everything queued (shutdown, after the render thread
// stopped; tests).
void releaseSkinScript();

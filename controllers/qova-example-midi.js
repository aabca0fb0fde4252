// Qova example MIDI pad: a controller script for a small fictional MIDI device with
// eight pads (notes 36..43 on channel 1), a crossfader (control change 7) and four
// volume faders (control changes 16..19). Its pads light up through note messages
// sent back to the device.
//
// A controller script answers descriptor functions (which device it drives), then
// receives callbacks from the program and drives the program through natives.
//
// Descriptors (read once when the program starts):
//   getLanguageVersion()                  must answer 1
//   getFileVersion()                      this file's own version
//   getControllerUserFriendlyName()       the name shown in logs and lists
//   getControllerType()                   "midi" or "hid"
//   getSupportedMidiDeviceVID(0) / PID(0) USB vendor and product id of the device
//   getSupportedMidiDeviceVID2/PID2       a second model
//   getSupportedMidiSysExIdString(0)      hex prefix of the device's identity reply
//                                         (from the manufacturer id on)
//   getSupportedMidiDeviceNameForOutput(0) the MIDI output to ask for the identity
//   getSupportedMidiDeviceNameForInput(0) a MIDI input name (scripts without a
//                                         SysEx identity only)
//
// Callbacks (uniqueId is the controller's slot, 0..15):
//   controllerInit(uniqueId), controllerDeinit(uniqueId)
//   messageReceived(uniqueId, status, channel, data1, data2)   status 0x80..0xF0
//   notificationReceived(uniqueId, name, deck, intValue, value, text)
//   timerTick(uniqueId)                                       every 0.04 s
//
// Natives used here:
//   call(actionName, deck, value, value2)    runs an action of the program
//   sendMidi(uniqueId, status, channel, data1, data2)
//   debug(text)                              writes one line to the program's log

function getLanguageVersion() { return 1; }
function getFileVersion() { return 1; }
function getControllerUserFriendlyName() { return "Qova Example MIDI Pad"; }
function getControllerType() { return "midi"; }
function getSupportedMidiDeviceVID(i) { return 0x7A7A; }
function getSupportedMidiDevicePID(i) { return 0x0001; }
// Identity reply F0 7E <id> 06 02 7D 7A 7A 01 ... F7: manufacturer 7D, family 7A7A, model 01.
function getSupportedMidiSysExIdString(i) { return "7D7A7A01"; }
function getSupportedMidiDeviceNameForOutput(i) { return "Qova Example Pad"; }

var NOTE_PLAY = 36;   // 36..39: play/pause of decks A..D
var NOTE_CUE = 40;    // 40..43: cue of decks A..D
var CC_CROSSFADER = 7;
var CC_VOLUME = 16;   // 16..19: volume of decks A..D

var padLit = [0, 0, 0, 0, 0, 0, 0, 0];

function lightPad(uniqueId, pad, on) {
  padLit[pad] = on ? 1 : 0;
  sendMidi(uniqueId, 0x90, 0, 36 + pad, on ? 127 : 0);
}

function controllerInit(uniqueId) {
  debug("example MIDI pad ready as controller " + uniqueId);
  for (var pad = 0; pad < 8; pad++) lightPad(uniqueId, pad, false);
}

function controllerDeinit(uniqueId) {
  for (var pad = 0; pad < 8; pad++) lightPad(uniqueId, pad, false);
  debug("example MIDI pad released by controller " + uniqueId);
}

function messageReceived(uniqueId, status, channel, data1, data2) {
  if (channel != 0) return;
  if (status == 0x90 && data2 > 0) {
    if (data1 >= NOTE_PLAY && data1 < NOTE_PLAY + 4) call("deckPlayPause", data1 - NOTE_PLAY);
    else if (data1 >= NOTE_CUE && data1 < NOTE_CUE + 4) call("deckCue", data1 - NOTE_CUE);
  } else if (status == 0xB0) {
    if (data1 == CC_CROSSFADER) call("setCrossfader", data2);
    else if (data1 >= CC_VOLUME && data1 < CC_VOLUME + 4) call("setDeckVolume", data1 - CC_VOLUME, data2);
  }
}

function notificationReceived(uniqueId, name, deck, intValue, value, text) {
  if (deck < 0 || deck > 3) return;
  if (name == "play") lightPad(uniqueId, deck, intValue != 0);
  else if (name == "cue") lightPad(uniqueId, 4 + deck, intValue != 0);
}

function timerTick(uniqueId) {}

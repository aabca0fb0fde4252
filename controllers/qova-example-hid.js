// Qova example HID deck: a controller script for a small fictional HID device. Its
// input report is 8 bytes: the report number 1, a byte of buttons (play and cue of
// decks A and B), the crossfader (0..255), a pitch encoder and a jog wheel (each a
// byte counting up and down, wrapping). Its output report carries four LEDs.
//
// HID devices are described as pages, defined once in controllerInit:
//   defineHidPage(uniqueId, pageName, isInputPage)
//   defineHidPageDetect(uniqueId, pageName, type, offset, size, value)
//       a field with a fixed value that tells which report this page describes
//   defineHidPageAction(uniqueId, pageName, actionName, deck, type, offset[, size,
//       min, max, specialTypeName])
//       a named field; specialTypeName "encoder" or "jog-wheel" reports changes
// Types: "byte", "ubyte", "word", "uword", "dword" (offsets in their own units), any
// other name one bit (offset in bits, most significant bit of a byte first). Input
// page offsets count from the report's first byte (the report number), output page
// offsets from the byte after it.
//
// Callbacks:
//   actionReceived(uniqueId, actionName, deck, value)  a changed input field: plain
//       fields 0.0..1.0, encoders and jog wheels the signed change
//   callHidPageAction(uniqueId, actionName, deck, value) sets an output field; the
//       changed output pages go to the device on the next controller tick
//   sendHid(uniqueId, data, size) sends one raw report
// The other callbacks and natives are those of MIDI scripts (see qova-example-midi.js).

function getLanguageVersion() { return 1; }
function getFileVersion() { return 1; }
function getControllerUserFriendlyName() { return "Qova Example HID Deck"; }
function getControllerType() { return "hid"; }
function getSupportedHidDeviceVID(i) { return 0x7A7A; }
function getSupportedHidDevicePID(i) { return 0x0002; }

var REPORT_LENGTH = 8;

function controllerInit(uniqueId) {
  defineHidPage(uniqueId, "controls", 1);
  defineHidPageDetect(uniqueId, "controls", "ubyte", 0, 1, 1);
  defineHidPageAction(uniqueId, "controls", "play", 0, "bit", 8);
  defineHidPageAction(uniqueId, "controls", "play", 1, "bit", 9);
  defineHidPageAction(uniqueId, "controls", "cue", 0, "bit", 10);
  defineHidPageAction(uniqueId, "controls", "cue", 1, "bit", 11);
  defineHidPageAction(uniqueId, "controls", "crossfader", 0, "ubyte", 2);
  defineHidPageAction(uniqueId, "controls", "pitch", 0, "ubyte", 3, 1, -1, -1, "encoder");
  defineHidPageAction(uniqueId, "controls", "jog", 0, "ubyte", 4, 1, -1, -1, "jog-wheel");

  defineHidPage(uniqueId, "leds", 0);
  defineHidPageAction(uniqueId, "leds", "playLed", 0, "bit", 0);
  defineHidPageAction(uniqueId, "leds", "playLed", 1, "bit", 1);
  defineHidPageAction(uniqueId, "leds", "cueLed", 0, "bit", 2);
  defineHidPageAction(uniqueId, "leds", "cueLed", 1, "bit", 3);

  // All LEDs off, as one report of the device's exact length: the LED page is sent
  // with this size from now on.
  var off = [];
  for (var i = 0; i < REPORT_LENGTH; i++) off.push(0);
  sendHid(uniqueId, off, REPORT_LENGTH);
  debug("example HID deck ready as controller " + uniqueId);
}

function controllerDeinit(uniqueId) {
  var off = [];
  for (var i = 0; i < REPORT_LENGTH; i++) off.push(0);
  sendHid(uniqueId, off, REPORT_LENGTH);
}

function actionReceived(uniqueId, actionName, deck, value) {
  if (actionName == "play") { if (value > 0) call("deckPlayPause", deck); }
  else if (actionName == "cue") { if (value > 0) call("deckCue", deck); }
  else if (actionName == "crossfader") call("setCrossfader", Math.round(value * 127));
  else if (actionName == "pitch") call("moveDeckPitch", deck, value);
  else if (actionName == "jog") call("moveDeckJogWheel", deck, value, 100);
}

function notificationReceived(uniqueId, name, deck, intValue, value, text) {
  if (deck < 0 || deck > 1) return;
  if (name == "play") callHidPageAction(uniqueId, "playLed", deck, intValue != 0 ? 1 : 0);
  else if (name == "cue") callHidPageAction(uniqueId, "cueLed", deck, intValue != 0 ? 1 : 0);
}

function timerTick(uniqueId) {}

function f() { return String.fromCharCode(0xd800) + new ArrayBuffer(2**30); }
var x = ;
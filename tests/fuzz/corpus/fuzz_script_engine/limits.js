var a = []; function f() { for (;;) a.push(new Array(1e4).fill(1.5)); }
function g() { g(); }

function f(a, b, c, d, e) { return echo(a, b, [c, d], e) + longText(e, [a]); }
var g = f;

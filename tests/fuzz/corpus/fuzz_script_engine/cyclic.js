function init(n) { var a = [1]; a[0] = a; echo(a); thispointer = 5; return echo(n); }

// Served from the program's scheme: proves files load, as UTF-8, and that the page API is there.
window.scriptText = "Tiếng Việt";
window.events = [];
window.kivo.listen("tick", (n) => window.events.push(n));

// Applies the last theme before the first paint (a classic script, loaded
// without defer in <head> for that reason); the settings section stays the truth.
try { document.documentElement.dataset.theme = localStorage.getItem('zavora.theme') || 'system'; } catch (e) { /* storage off */ }

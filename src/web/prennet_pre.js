// prennet_pre: the engine's side of the page, run before the engine starts.
// The page (index.html, written by prennet-pack --web) has fetched the game
// archive and sets Module.prennetGame = {name, data}, Module.arguments and
// Module.prennetEnded(status). Here the archive goes into emscripten's file
// system, the save folder is mounted from IndexedDB and loaded, and the
// engine's exit reaches the page.
Module.preRun = Module.preRun || [];
Module.preRun.push(function () {
  var game = Module.prennetGame;
  if (game) FS.writeFile('/' + game.name, game.data);
  // Saves go to $XDG_DATA_HOME/prennet/<game identity>/, kept in IndexedDB.
  ENV.XDG_DATA_HOME = '/save';
  FS.mkdir('/save');
  FS.mount(IDBFS, {}, '/save');
  addRunDependency('prennet-saves');
  FS.syncfs(true, function (err) {
    if (err) console.warn('prennet: the saves could not be read from IndexedDB: ' + err);
    removeRunDependency('prennet-saves');
  });
});

// Writes the save folder back to IndexedDB; a write asked for while one is
// running follows it, so the last state always arrives.
(function () {
  var running = false, again = false;
  Module.prennetSyncSaves = function () {
    if (running) {
      again = true;
      return;
    }
    running = true;
    FS.syncfs(false, function (err) {
      running = false;
      if (err) console.warn('prennet: the saves could not be written to IndexedDB: ' + err);
      if (again) {
        again = false;
        Module.prennetSyncSaves();
      }
    });
  };
  Module.prennetSavesPending = function () { return running || again; };
})();

// Every way the engine ends (the game over, a fatal error) passes here. The
// frames stop and the page is told the status.
Module.quit = function (status, toThrow) {
  if (Module.pauseMainLoop) Module.pauseMainLoop();
  if (Module.prennetEnded) Module.prennetEnded(status);
  throw toThrow;
};

(() => {
  'use strict';
  const shell = window.__QUILLORY__;
  if (!shell || shell.updater) return;
  Object.defineProperty(shell, 'updater', {
    value: Object.freeze({
      check: () => shell.invoke('plugin:updater|check', {}),
      downloadAndInstall: (rid) => shell.invoke('plugin:updater|download_and_install', { rid }),
    }),
  });
})();

(() => {
  'use strict';
  const shell = window.__QUILLORY__;
  if (!shell || shell.process) return;
  Object.defineProperty(shell, 'process', {
    value: Object.freeze({
      exit: (code) => shell.invoke('plugin:process|exit', { code: code === undefined ? 0 : code }),
      relaunch: () => shell.invoke('plugin:process|restart', {}),
    }),
  });
})();

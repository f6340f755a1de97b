(() => {
  'use strict';
  const shell = window.__QUILLORY__;
  if (!shell || shell.dialog) return;
  const withText = (message, options) => {
    const o = typeof options === 'string' ? { title: options } : options || {};
    return { message: String(message), title: o.title, kind: o.kind };
  };
  Object.defineProperty(shell, 'dialog', {
    value: Object.freeze({
      open: (options) => shell.invoke('plugin:dialog|open', { options: options || {} }),
      save: (options) => shell.invoke('plugin:dialog|save', { options: options || {} }),
      message: (message, options) => shell.invoke('plugin:dialog|message', withText(message, options)),
      // The page's permissions reach questions only through message with question buttons.
      ask: (message, options) =>
        shell.invoke('plugin:dialog|message', { ...withText(message, options), buttons: 'yes_no' }),
      confirm: (message, options) =>
        shell.invoke('plugin:dialog|message', { ...withText(message, options), buttons: 'ok_cancel' }),
    }),
  });
})();

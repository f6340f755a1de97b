// The page's global shell object: commands to the native side and events from it. Injected before
// any page script runs.
(() => {
  'use strict';
  if (window.__QUILLORY__) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers ? handlers.ipc : undefined;
  const listeners = new Map(); // event name -> Map(handler id -> callback)
  let nextHandler = 1;

  function failureText(error) {
    if (typeof error === 'string') return error;
    if (error && typeof error.message === 'string') return error.message;
    return String(error);
  }

  // The native answer envelope: {"ok": answer} or {"err": failure text}.
  function settle(text) {
    const reply = JSON.parse(text);
    if (Object.prototype.hasOwnProperty.call(reply, 'err')) throw reply.err;
    return reply.ok;
  }

  function envelopeText(error) {
    const text = error && typeof error.message === 'string' ? error.message : undefined;
    return text !== undefined && text.startsWith('{"') ? text : undefined;
  }

  // Resolves with the command's JSON answer, rejects with its failure text. The native side sends
  // the envelope as the text of the channel's rejection (it makes no script value of its own); a
  // channel that resolves with the text is read the same way.
  function invoke(cmd, args) {
    if (!channel) return Promise.reject('the shell bridge is not available');
    let body;
    try {
      body = JSON.stringify({ cmd: String(cmd), args: args === undefined ? {} : args });
    } catch (error) {
      return Promise.reject('the arguments cannot be sent: ' + failureText(error));
    }
    return Promise.resolve(channel.postMessage(body)).then(
      (text) => {
        if (typeof text !== 'string') throw 'no answer from the shell';
        return settle(text);
      },
      (error) => {
        const text = envelopeText(error);
        if (text === undefined) throw failureText(error);
        let reply;
        try {
          reply = JSON.parse(text);
        } catch {
          throw failureText(error);
        }
        if (Object.prototype.hasOwnProperty.call(reply, 'err')) throw reply.err;
        return reply.ok;
      },
    );
  }

  async function listen(event, callback) {
    const id = nextHandler++;
    await invoke('plugin:event|listen', { event, target: { kind: 'Any' }, handler: id });
    let forEvent = listeners.get(event);
    if (!forEvent) listeners.set(event, (forEvent = new Map()));
    forEvent.set(id, callback);
    return () => unlisten(event, id);
  }

  function unlisten(event, id) {
    const forEvent = listeners.get(event);
    if (!forEvent || !forEvent.delete(id)) return;
    if (forEvent.size === 0) listeners.delete(event);
    invoke('plugin:event|unlisten', { event, eventId: id }).catch(() => {});
  }

  function emit(event, payload) {
    return invoke('plugin:event|emit', { event, payload: payload === undefined ? null : payload });
  }

  // Called by the native side with the event name and its payload as JSON text.
  function dispatch(event, payloadText) {
    const forEvent = listeners.get(event);
    if (!forEvent) return;
    let payload;
    try {
      payload = JSON.parse(payloadText);
    } catch {
      return;
    }
    for (const [id, callback] of [...forEvent]) {
      try {
        callback({ event, id, payload });
      } catch (error) {
        console.error(error);
      }
    }
  }

  const api = { invoke, event: Object.freeze({ listen, unlisten, emit }) };
  Object.defineProperty(window, '__QUILLORY__', { value: api, enumerable: false, writable: false });
  // The services' own page scripts call commands through this.
  Object.defineProperty(window, '__QUILLORY_INVOKE__', { value: invoke, enumerable: false, writable: false });
  Object.defineProperty(window, '__QUILLORY_INTERNALS__', {
    value: Object.freeze({ dispatch }),
    enumerable: false,
    writable: false,
  });
})();

'use strict';
// The control API through which tests read the record and steer the server.
module.exports = (ctx) => {
  const { app } = ctx;
  const filterBy = (list, q) => list.filter((e) =>
    (!q.path || e.path === q.path) && (!q.method || e.method === String(q.method).toUpperCase()) &&
    (!q.event || e.event === q.event) && (!q.deviceId || e.deviceId === q.deviceId) &&
    (!q.since || e.seq > Number(q.since)));

  app.get('/_control/requests', (req, res) => res.json(filterBy(ctx.record.requests, req.query)));
  app.get('/_control/events', (req, res) => res.json(filterBy(ctx.record.events, req.query)));
  app.get('/_control/connections', (req, res) => res.json(filterBy(ctx.record.connections, req.query)));
  app.get('/_control/state', (req, res) => res.json(ctx.state));

  // Clears the record, the scripts and every area's state.
  app.post('/_control/reset', (req, res) => {
    ctx.record.requests.length = 0;
    ctx.record.events.length = 0;
    ctx.record.connections.length = 0;
    ctx.scripts.length = 0;
    ctx.held.length = 0;
    for (const h of ctx.resetHooks) h();
    res.json({ ok: true });
  });

  // {method?, path | pathPrefix, status?, body? | raw?, headers?, delayMs?, times?, action?: close|stall|pass|hold}
  app.post('/_control/script', (req, res) => {
    const s = req.body || {};
    ctx.scripts.unshift(s);
    res.json({ ok: true, count: ctx.scripts.length });
  });
  // How many replies "hold" scripts keep back (their requests are recorded
  // once answered), and sending them, in the order they came.
  app.get('/_control/held', (req, res) => res.json({ count: ctx.held.length }));
  app.post('/_control/release', (req, res) => {
    const held = ctx.held.splice(0);
    for (const reply of held) reply();
    res.json({ ok: true, count: held.length });
  });
  app.delete('/_control/script', (req, res) => {
    ctx.scripts.length = 0;
    res.json({ ok: true });
  });

  // {deviceId?, event, args: [...]}: emits to the device's sockets (all when no device is named).
  app.post('/_control/emit', (req, res) => {
    const { deviceId, event, args } = req.body || {};
    const sockets = ctx.socketsOf(deviceId);
    for (const s of sockets) s.emit(event, ...(args || []));
    res.json({ ok: true, count: sockets.length });
  });

  // {deviceId?, mode: "server" | "transport" | "kill" | "silence"}
  //   server:    socket.disconnect(true)  -> the client sees "io server disconnect"
  //   transport: the Engine.IO session is closed -> "transport close"
  //   kill:      the TCP connection is cut without a word
  //   silence:   the server stops pinging, so the client's heartbeat runs out
  app.post('/_control/disconnect', (req, res) => {
    const { deviceId, mode } = req.body || {};
    const sockets = ctx.socketsOf(deviceId);
    for (const s of sockets) {
      if (mode === 'transport') s.conn.close();
      else if (mode === 'kill') {
        const t = s.conn.transport;
        if (t && t.name === 'polling') {
          // Polling: the pending GET's connection and those of every GET that
          // follows are cut (the client's network layer resends a request
          // whose connection closed before any reply, once).
          const onRequest = t.onRequest;
          t.onRequest = function (request) {
            if (request.method !== 'GET') return onRequest.call(this, request);
            request.socket.destroy();
          };
          if (t.req && t.req.socket) t.req.socket.destroy();
        } else if (t && t.socket && t.socket._socket) {
          // WebSocket: its TCP socket.
          t.socket._socket.destroy();
        } else s.conn.close();
      } else if (mode === 'silence') {
        clearTimeout(s.conn.pingIntervalTimer);
        clearTimeout(s.conn.pingTimeoutTimer);
        s.conn.schedulePing = () => {};
        s.conn.resetPingTimeout = () => {};
      } else s.disconnect(true);
    }
    res.json({ ok: true, count: sockets.length });
  });
};

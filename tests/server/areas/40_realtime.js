'use strict';
// Realtime events: what the server does on the client's events, and the
// control calls the realtime tests need beyond 99_control.js.
module.exports = (ctx) => {
  const defaults = () => ({ answerReceiveTest: true, pushOnLeave: null, pushedOnLeave: [] });
  ctx.state.realtime = defaults();
  ctx.onReset(() => { ctx.state.realtime = defaults(); });

  // A device named "refused" is turned away by middleware (CONNECT_ERROR).
  ctx.io.use((socket, next) => {
    if (socket.handshake.query.deviceId === 'refused') next(new Error('refused by test'));
    else next();
  });

  ctx.onSocket((socket) => {
    // Echo for the interoperation tests and the round-trip benchmark.
    socket.on('echo', (...args) => socket.emit('echo', ...args));
    socket.on('message_receive_test', (payload) => {
      if (!ctx.state.realtime.answerReceiveTest) return;
      const testId = payload && payload.test_id;
      socket.emit('message_receive_test_response', { test_id: testId, timestamp: ctx.now() });
    });
    // The moment the client's leave arrives the socket is still open: what is
    // pushed now crosses the leave on the wire, as a push a moment before
    // the client closed it would.
    socket.on('disconnecting', (reason) => {
      const push = ctx.state.realtime.pushOnLeave;
      if (!push || reason !== 'client namespace disconnect') return;
      if (push.deviceId && push.deviceId !== socket.handshake.query.deviceId) return;
      ctx.state.realtime.pushOnLeave = null;
      for (const e of push.events || []) socket.emit(e.event, ...(e.args || []));
      ctx.state.realtime.pushedOnLeave.push({ socketId: socket.id, count: (push.events || []).length });
    });
  });

  const { app } = ctx;
  // {answerReceiveTest?: bool}
  app.post('/_control/realtime', (req, res) => {
    Object.assign(ctx.state.realtime, req.body || {});
    res.json({ ok: true, realtime: ctx.state.realtime });
  });

  // {deviceId?, events: [{event, args}]}: pushed, in order, to the next of the
  // device's sockets that the client leaves, as it leaves (once; the sockets
  // it went to are in the state's pushedOnLeave).
  app.post('/_control/realtime/push-on-leave', (req, res) => {
    ctx.state.realtime.pushOnLeave = req.body || {};
    res.json({ ok: true });
  });

  // {deviceId?, events: [{event, args}]}: emitted to the device's sockets one
  // after the other in the same tick.
  app.post('/_control/realtime/emit-burst', (req, res) => {
    const { deviceId, events } = req.body || {};
    const sockets = ctx.socketsOf(deviceId);
    for (const s of sockets) for (const e of events || []) s.emit(e.event, ...(e.args || []));
    res.json({ ok: true, count: sockets.length });
  });

  // {deviceId?, data}: writes data as one raw Engine.IO message (a Socket.IO
  // packet the server's own encoder would never produce).
  app.post('/_control/realtime/raw', (req, res) => {
    const { deviceId, data } = req.body || {};
    const sockets = ctx.socketsOf(deviceId);
    for (const s of sockets) s.conn.write(String(data));
    res.json({ ok: true, count: sockets.length });
  });

  // {deviceId?, event}: an event with a binary attachment.
  app.post('/_control/realtime/binary', (req, res) => {
    const { deviceId, event } = req.body || {};
    const sockets = ctx.socketsOf(deviceId);
    for (const s of sockets) s.emit(event || 'binary', Buffer.from([1, 2, 3]), { note: 'binary' });
    res.json({ ok: true, count: sockets.length });
  });

  // {deviceId?}: the server forgets the Engine.IO session without closing it,
  // so the client's next request on it gets 400 "Session ID unknown".
  app.post('/_control/realtime/forget', (req, res) => {
    const { deviceId } = req.body || {};
    const sockets = ctx.socketsOf(deviceId);
    for (const s of sockets) {
      const id = s.conn.id;
      if (ctx.io.engine.clients[id]) {
        delete ctx.io.engine.clients[id];
        ctx.io.engine.clientsCount--;
      }
    }
    res.json({ ok: true, count: sockets.length });
  });
};

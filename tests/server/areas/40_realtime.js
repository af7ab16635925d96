'use strict';
// Realtime events: what the server does on the client's events, and the
// control calls the realtime tests need beyond 99_control.js.
module.exports = (ctx) => {
  const defaults = () => ({ answerReceiveTest: true });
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
  });

  const { app } = ctx;
  // {answerReceiveTest?: bool}
  app.post('/_control/realtime', (req, res) => {
    Object.assign(ctx.state.realtime, req.body || {});
    res.json({ ok: true, realtime: ctx.state.realtime });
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

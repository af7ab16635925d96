'use strict';
// Stand-in for the Parvela server in the client's integration tests.
// Starts on a loopback port (0 = any free one) and prints "PORT <n>" once it listens.
// Every request and Socket.IO event it receives is recorded; the control API
// under /_control lets a test read that record, script replies, push events
// and drop connections. Route areas live in ./areas, one module each.

const fs = require('fs');
const http = require('http');
const path = require('path');
const express = require('express');
const { Server } = require('socket.io');

function parseArgs(argv) {
  const opts = { port: 0, host: '127.0.0.1', pingInterval: 25000, pingTimeout: 20000,
    transports: ['polling', 'websocket'], connectDelayMs: 0 };
  for (let i = 2; i < argv.length; i++) {
    const a = argv[i];
    const next = () => argv[++i];
    if (a === '--port') opts.port = Number(next());
    else if (a === '--host') opts.host = next();
    else if (a === '--ping-interval') opts.pingInterval = Number(next());
    else if (a === '--ping-timeout') opts.pingTimeout = Number(next());
    else if (a === '--transports') opts.transports = next().split(',');
    else if (a === '--connect-delay') opts.connectDelayMs = Number(next());
  }
  return opts;
}

function createServer(opts) {
  const app = express();
  const httpServer = http.createServer(app);
  const io = new Server(httpServer, {
    path: '/ws',
    pingInterval: opts.pingInterval,
    pingTimeout: opts.pingTimeout,
    transports: opts.transports,
    maxHttpBufferSize: 1e8,
  });

  let seq = 0;
  const ctx = {
    app, io, httpServer, opts,
    record: { requests: [], events: [], connections: [] },
    scripts: [],
    // Replies of "hold" scripts, sent by /_control/release.
    held: [],
    state: {},
    socketHandlers: [],
    resetHooks: [],
    nextSeq: () => ++seq,
    now: () => new Date().toISOString(),
    // Areas call onSocket(fn) to handle events of every new connection.
    onSocket(fn) { this.socketHandlers.push(fn); },
    onReset(fn) { this.resetHooks.push(fn); },
    // Sockets of a device, by the deviceId of its handshake query.
    socketsOf(deviceId) {
      return [...io.of('/').sockets.values()].filter(
        (s) => deviceId === undefined || deviceId === null || s.handshake.query.deviceId === deviceId);
    },
  };

  // Record each request once its reply is done, so that bodies parsed by the
  // route (multipart) are in the record too.
  app.use((req, res, next) => {
    if (req.path.startsWith('/_control')) return next();
    const entry = { seq: ctx.nextSeq(), method: req.method, path: req.path, query: req.query,
      headers: req.headers, time: ctx.now() };
    res.on('finish', () => {
      entry.status = res.statusCode;
      entry.body = req.body === undefined ? null : req.body;
      if (req.file) entry.files = [fileInfo(req.file)];
      if (req.files) entry.files = (Array.isArray(req.files) ? req.files : Object.values(req.files).flat()).map(fileInfo);
      ctx.record.requests.push(entry);
    });
    res.on('close', () => {
      if (!res.writableFinished && !ctx.record.requests.includes(entry)) {
        entry.status = 0;
        entry.aborted = true;
        entry.body = req.body === undefined ? null : req.body;
        ctx.record.requests.push(entry);
      }
    });
    next();
  });

  app.use(express.json({ limit: '100mb' }));
  app.use(express.text({ type: 'text/*', limit: '100mb' }));

  // Scripted replies take precedence over the areas' own routes.
  app.use((req, res, next) => {
    if (req.path.startsWith('/_control')) return next();
    const script = ctx.scripts.find((s) =>
      (!s.method || s.method.toUpperCase() === req.method) &&
      (s.path ? s.path === req.path : req.path.startsWith(s.pathPrefix || '')) &&
      (s.times === undefined || s.times > 0));
    if (!script) return next();
    if (script.times !== undefined) script.times -= 1;
    const reply = () => {
      if (res.headersSent || res.destroyed) return;
      if (script.action === 'close') { req.socket.destroy(); return; }
      if (script.action === 'pass') { next(); return; }
      if (script.action === 'stall') return; // never answers
      for (const [k, v] of Object.entries(script.headers || {})) res.setHeader(k, v);
      res.status(script.status || 200);
      if (script.raw !== undefined) res.send(script.raw);
      else if (script.body !== undefined) res.json(script.body);
      else res.end();
    };
    if (script.action === 'hold') ctx.held.push(reply);
    else if (script.delayMs) setTimeout(reply, script.delayMs); else reply();
  });

  const areasDir = path.join(__dirname, 'areas');
  for (const file of fs.readdirSync(areasDir).filter((f) => f.endsWith('.js')).sort()) {
    require(path.join(areasDir, file))(ctx);
  }

  app.use((req, res) => res.status(404).json({ error: 'Not found', path: req.path }));
  // Express 5 passes errors here; answer like a server would rather than crash.
  // eslint-disable-next-line no-unused-vars
  app.use((err, req, res, _next) => res.status(err.status || 500).json({ error: String(err.message || err) }));

  io.use((socket, next) => {
    if (opts.connectDelayMs) setTimeout(next, opts.connectDelayMs); else next();
  });
  io.on('connection', (socket) => {
    const conn = { seq: ctx.nextSeq(), socketId: socket.id, deviceId: socket.handshake.query.deviceId,
      query: socket.handshake.query, transport: socket.conn.transport.name, connected: true, time: ctx.now() };
    ctx.record.connections.push(conn);
    socket.conn.on('upgrade', (t) => { conn.transport = t.name; });
    socket.on('disconnect', (reason) => { conn.connected = false; conn.reason = reason; });
    socket.onAny((event, ...args) => {
      ctx.record.events.push({ seq: ctx.nextSeq(), socketId: socket.id, deviceId: conn.deviceId, event, args,
        time: ctx.now() });
    });
    for (const h of ctx.socketHandlers) h(socket, conn);
  });

  return ctx;
}

function fileInfo(f) {
  return { field: f.fieldname, name: f.originalname, size: f.size, md5: f.md5, mimetype: f.mimetype, path: f.path };
}

if (require.main === module) {
  const opts = parseArgs(process.argv);
  const ctx = createServer(opts);
  ctx.httpServer.listen(opts.port, opts.host, () => {
    process.stdout.write(`PORT ${ctx.httpServer.address().port}\n`);
  });
  const stop = () => { ctx.io.close(); ctx.httpServer.close(); process.exit(0); };
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
  // The launching test closes our stdin when it goes away; don't outlive it.
  if (process.env.PARVELA_SERVER_EXIT_ON_STDIN_END) {
    process.stdin.on('end', stop);
    process.stdin.resume();
  }
}

module.exports = { createServer, parseArgs };

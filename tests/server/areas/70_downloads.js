'use strict';
// Files for the client's downloads, made up on the spot so that a test can
// shape the transfer: any size (a repeated random block, never held whole),
// no Content-Length, a stall or a dropped connection in the middle of the body.
//   POST /_control/files {name, size | base64, noLength?, stallAfter?, closeAfter?}
//     -> {ok, size, md5 (up to 64 MiB)}
//   GET  /api/test-files/:name  (no token needed; the record shows what came)
// A reset cuts the stalled bodies.
const crypto = require('crypto');

module.exports = (ctx) => {
  const { app } = ctx;
  const block = crypto.randomBytes(1 << 20);
  let files = {};
  // Stalled bodies are cut when the server is reset, so that one test's
  // hanging transfers never hold the next test's connections.
  const stalled = new Set();
  ctx.onReset(() => {
    files = {};
    for (const res of stalled) if (res.socket) res.socket.destroy();
    stalled.clear();
  });

  const chunkAt = (f, offset, n) => (f.content ? f.content.subarray(offset, offset + n) : block.subarray(0, n));

  app.post('/_control/files', (req, res) => {
    const b = req.body || {};
    const f = { noLength: !!b.noLength, stallAfter: b.stallAfter, closeAfter: b.closeAfter };
    if (b.base64 !== undefined) {
      f.content = Buffer.from(b.base64, 'base64');
      f.size = f.content.length;
    } else {
      f.size = Number(b.size || 0);
    }
    files[b.name] = f;
    let md5;
    if (f.size <= 64 * 1024 * 1024) {
      const hash = crypto.createHash('md5');
      for (let at = 0; at < f.size; at += block.length) hash.update(chunkAt(f, at, Math.min(block.length, f.size - at)));
      md5 = hash.digest('hex');
    }
    res.json({ ok: true, size: f.size, md5 });
  });

  app.get('/api/test-files/:name', (req, res) => {
    const f = files[req.params.name];
    if (!f) return res.status(404).json({ success: false, message: '文件不存在' });
    res.status(200);
    res.setHeader('Content-Type', 'application/octet-stream');
    if (!f.noLength) res.setHeader('Content-Length', String(f.size));
    const limit = Math.min(f.size, f.stallAfter ?? f.closeAfter ?? f.size);
    let sent = 0;
    const pump = () => {
      while (sent < limit) {
        const n = Math.min(block.length, limit - sent);
        const chunk = chunkAt(f, sent, n);
        sent += n;
        if (!res.write(chunk)) { res.once('drain', pump); return; }
      }
      if (f.closeAfter !== undefined) { setTimeout(() => res.socket && res.socket.destroy(), 20); return; }
      if (f.stallAfter !== undefined) { // the rest never comes
        stalled.add(res);
        res.on('close', () => stalled.delete(res));
        return;
      }
      res.end();
    };
    res.flushHeaders();
    pump();
  });
};

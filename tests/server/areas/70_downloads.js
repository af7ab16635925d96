'use strict';
// Files for the client's downloads, made up on the spot so that a test can
// shape the transfer: any size (a repeated random block, never held whole),
// no Content-Length, a slow body, a stall, a dropped connection or broken
// chunking in the middle of the body.
//   POST /_control/files {name, size | base64, noLength?, bytesPerSecond?, stallAfter?, closeAfter?,
//                         badChunkAfter?, corruptAfter?} -> {ok, size, md5 (up to 64 MiB)}
//     bytesPerSecond: the body comes at about that rate, a tenth of it every 100 ms
//     badChunkAfter: a chunked body (no length) whose next chunk header is garbage
//     corruptAfter: a gzip-encoded body (up to 64 MiB) whose compressed bytes
//       from that offset on are garbage; it ends cleanly
//   GET  /_control/files/:name/transfers -> {started, open, maxOpen}: requests
//     of the file so far, those whose connection is still open, the most open at once
//   GET  /_control/transfers -> {started, open, maxOpen} over every file together
//   GET  /api/test-files/:name  (no token needed; the record shows what came)
// A reset cuts the stalled and the slow bodies. With PARVELA_TEST_SERVER_LOG
// set, each transfer's start and end are logged on stderr.
const crypto = require('crypto');
const zlib = require('zlib');

module.exports = (ctx) => {
  const { app } = ctx;
  const block = crypto.randomBytes(1 << 20);
  let files = {};
  let transfers = {};
  let total = { started: 0, open: 0, maxOpen: 0 };
  const log = process.env.PARVELA_TEST_SERVER_LOG
    ? (line) => process.stderr.write(`[test-files] ${new Date().toISOString()} ${line}\n`) : () => {};
  // Stalled bodies are cut when the server is reset, so that one test's
  // hanging transfers never hold the next test's connections.
  const stalled = new Set();
  ctx.onReset(() => {
    files = {};
    transfers = {};
    total = { started: 0, open: 0, maxOpen: 0 };
    for (const res of stalled) if (res.socket) res.socket.destroy();
    stalled.clear();
  });

  // Up to n bytes of the file from offset; a made-up file repeats the block.
  const chunkAt = (f, offset, n) => {
    if (f.content) return f.content.subarray(offset, offset + n);
    const at = offset % block.length;
    return block.subarray(at, at + Math.min(n, block.length - at));
  };

  app.post('/_control/files', (req, res) => {
    const b = req.body || {};
    const f = { noLength: !!b.noLength || b.badChunkAfter !== undefined, bytesPerSecond: b.bytesPerSecond,
      stallAfter: b.stallAfter, closeAfter: b.closeAfter, badChunkAfter: b.badChunkAfter,
      corruptAfter: b.corruptAfter };
    if (b.base64 !== undefined) {
      f.content = Buffer.from(b.base64, 'base64');
      f.size = f.content.length;
    } else {
      f.size = Number(b.size || 0);
    }
    files[b.name] = f;
    if (f.corruptAfter !== undefined) {
      const plain = Buffer.alloc(f.size);
      for (let at = 0; at < f.size; at += block.length) chunkAt(f, at, Math.min(block.length, f.size - at)).copy(plain, at);
      f.encoded = zlib.gzipSync(plain);
      f.encoded.fill(0x55, Math.min(f.corruptAfter, f.encoded.length));
    }
    let md5;
    if (f.size <= 64 * 1024 * 1024) {
      const hash = crypto.createHash('md5');
      for (let at = 0; at < f.size; at += block.length) hash.update(chunkAt(f, at, Math.min(block.length, f.size - at)));
      md5 = hash.digest('hex');
    }
    res.json({ ok: true, size: f.size, md5 });
  });

  app.get('/_control/files/:name/transfers', (req, res) => {
    res.json(transfers[req.params.name] || { started: 0, open: 0, maxOpen: 0 });
  });

  app.get('/_control/transfers', (req, res) => res.json(total));

  app.get('/api/test-files/:name', (req, res) => {
    const f = files[req.params.name];
    if (!f) return res.status(404).json({ success: false, message: '文件不存在' });
    const name = req.params.name;
    const t = transfers[name] || (transfers[name] = { started: 0, open: 0, maxOpen: 0 });
    t.started += 1;
    t.open += 1;
    t.maxOpen = Math.max(t.maxOpen, t.open);
    const all = total; // a reset starts a new count; this request ends in its own
    all.started += 1;
    all.open += 1;
    all.maxOpen = Math.max(all.maxOpen, all.open);
    log(`GET ${name} #${t.started} start (open ${t.open}, ${all.open} in all)`);
    res.on('close', () => {
      t.open -= 1;
      all.open -= 1;
      log(`GET ${name} end ${res.writableFinished ? 'complete' : 'cut'} (open ${t.open})`);
    });
    res.status(200);
    res.setHeader('Content-Type', 'application/octet-stream');
    if (f.encoded) {
      res.setHeader('Content-Encoding', 'gzip');
      res.end(f.encoded);
      return;
    }
    if (!f.noLength) res.setHeader('Content-Length', String(f.size));
    const limit = Math.min(f.size, f.stallAfter ?? f.closeAfter ?? f.badChunkAfter ?? f.size);
    let sent = 0;
    if (f.bytesPerSecond) {
      stalled.add(res);
      res.on('close', () => stalled.delete(res));
    }
    // What may still be sent before the next tenth of a second.
    const share = f.bytesPerSecond ? Math.max(1, Math.floor(f.bytesPerSecond / 10)) : Infinity;
    let budget = share;
    const pump = () => {
      if (res.destroyed) return;
      while (sent < limit && budget > 0) {
        const chunk = chunkAt(f, sent, Math.min(block.length, limit - sent, budget));
        sent += chunk.length;
        budget -= chunk.length;
        if (!res.write(chunk)) { res.once('drain', pump); return; }
      }
      if (sent < limit) {
        setTimeout(() => { budget = share; pump(); }, 100);
        return;
      }
      if (f.badChunkAfter !== undefined) { // not a hexadecimal chunk size
        res.socket.write('zz\r\n');
        setTimeout(() => res.socket && res.socket.destroy(), 20);
        return;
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

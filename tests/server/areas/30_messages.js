'use strict';
// Messages: text and file sends to a group or a device, history pages, the
// offline pull, deletion, revocation, batch deletion and the file downloads.
// Uploaded files are kept in a temporary folder (or only counted and hashed
// when the server runs with --discard-uploads) and listed in ctx.state.uploads.
const crypto = require('crypto');
const fs = require('fs');
const os = require('os');
const path = require('path');
const multer = require('multer');

module.exports = (ctx) => {
  const { app } = ctx;
  const S = ctx.state;
  const { auth, groupsOf, isMember, newId } = ctx.parvela;
  const discard = process.argv.includes('--discard-uploads');
  const uploadDir = fs.mkdtempSync(path.join(os.tmpdir(), 'parvela-uploads-'));
  process.on('exit', () => fs.rmSync(uploadDir, { recursive: true, force: true }));

  const init = () => {
    for (const f of fs.readdirSync(uploadDir)) fs.rmSync(path.join(uploadDir, f), { force: true });
    S.messages = [];
    S.uploads = {};   // file id -> {path, name, size, md5}
  };
  init();
  ctx.onReset(init);

  // Streams each file to disk (or nowhere) and notes its size and MD5.
  const storage = {
    _handleFile(req, file, cb) {
      const id = newId('file');
      const target = discard ? null : path.join(uploadDir, id);
      const hash = crypto.createHash('md5');
      let size = 0;
      const out = target ? fs.createWriteStream(target) : null;
      file.stream.on('data', (chunk) => { size += chunk.length; hash.update(chunk); if (out) out.write(chunk); });
      file.stream.on('error', (err) => cb(err));
      file.stream.on('end', () => {
        const done = () => cb(null, { path: target, size, md5: hash.digest('hex'), fileId: id });
        if (out) out.end(done); else done();
      });
    },
    _removeFile(req, file, cb) {
      if (file.path) fs.rm(file.path, { force: true }, () => cb(null)); else cb(null);
    },
  };
  const upload = multer({ storage, defParamCharset: 'utf8' }).single('file');

  const fileKind = (name) => {
    const ext = path.extname(name || '').toLowerCase();
    if (['.jpg', '.jpeg', '.png', '.gif', '.webp', '.heic', '.bmp'].includes(ext)) return 'image';
    if (['.mp4', '.mov', '.avi', '.mkv', '.webm', '.m4v'].includes(ext)) return 'video';
    if (['.mp3', '.wav', '.m4a', '.aac', '.flac', '.ogg'].includes(ext)) return 'audio';
    return 'document';
  };

  const view = (m) => {
    const { deleted, revoked, ...rest } = m;
    return { ...rest, messageId: m.id };
  };

  const addMessage = (sender, target, fields) => {
    const m = { id: newId('msg'), content: '', createdAt: ctx.now(), timestamp: ctx.now(), status: 'sent',
      sourceDeviceId: sender.id, targetDeviceId: target.deviceId || null, groupId: target.groupId || null,
      isMemory: false, convertedToMemoryAt: null, memoryOrder: null, ...fields };
    S.messages.push(m);
    return m;
  };
  ctx.parvela.messages = { addMessage, view };

  // The target of a send or history read: a group the device belongs to, or another device.
  const groupTarget = (req, res, device) => {
    const group = S.groups[req.params.groupId];
    if (!group) { res.status(404).json({ success: false, message: '群组不存在' }); return null; }
    if (!isMember(group, device.id)) { res.status(403).json({ success: false, message: '您不在此群组中' }); return null; }
    return { groupId: group.id, group };
  };
  const deviceTarget = (req, res) => {
    const other = S.devices[req.params.deviceId];
    if (!other) { res.status(404).json({ success: false, message: '目标设备不存在' }); return null; }
    return { deviceId: other.id };
  };

  // A group's members hear of a new message live, the sender too (its echo), as from the real server.
  const pushToMembers = (target, m) => {
    if (!target.group) return;
    for (const member of target.group.members) {
      for (const s of ctx.socketsOf(member.deviceId)) s.emit('new_group_message', { message: view(m) });
    }
  };

  const sendText = (resolve) => (req, res) => {
    const device = auth(req, res);
    if (!device) return;
    const target = resolve(req, res, device);
    if (!target) return;
    const content = (req.body || {}).content;
    if (typeof content !== 'string' || content === '') {
      return res.status(400).json({ success: false, message: '消息内容不能为空' });
    }
    const m = addMessage(device, target, { content });
    res.status(201).json({ success: true, ...view(m) });
    pushToMembers(target, m);
  };

  const sendFile = (resolve) => (req, res) => {
    const device = auth(req, res);
    if (!device) return;
    const target = resolve(req, res, device);
    if (!target) return;
    upload(req, res, (err) => {
      if (err) return res.status(400).json({ success: false, message: `上传失败: ${err.message}` });
      if (!req.file) return res.status(400).json({ success: false, message: '缺少文件' });
      const f = req.file;
      const name = (req.body && req.body.fileName) || f.originalname;
      S.uploads[f.fileId] = { path: f.path, name: f.originalname, size: f.size, md5: f.md5 };
      const m = addMessage(device, target, { content: name, fileName: name, fileSize: f.size,
        fileType: (req.body && req.body.fileType) || fileKind(name), fileUrl: `/api/files/${f.fileId}` });
      res.status(201).json({ success: true, ...view(m) });
      pushToMembers(target, m);
    });
  };

  // A page of history: older than `before` when given, newer than `fromTime` when given, the newest `limit`.
  const page = (list, q) => {
    let items = list.filter((m) => !m.deleted);
    if (q.before) items = items.filter((m) => new Date(m.createdAt) < new Date(q.before));
    if (q.fromTime) items = items.filter((m) => new Date(m.createdAt) >= new Date(q.fromTime));
    items.sort((a, b) => new Date(a.createdAt) - new Date(b.createdAt));
    const limit = Math.max(1, Number(q.limit) || 50);
    const slice = items.slice(-limit);
    return { messages: slice.map(view), pagination: { total: items.length, hasMore: items.length > slice.length,
      nextCursor: items.length > slice.length && slice.length ? slice[0].createdAt : null } };
  };

  app.post('/api/messages/group/:groupId/text', sendText(groupTarget));
  app.post('/api/messages/group/:groupId/file', sendFile(groupTarget));
  app.post('/api/messages/batch/delete', (req, res) => {
    const device = auth(req, res);
    if (!device) return;
    const { messageIds } = req.body || {};
    if (!Array.isArray(messageIds)) return res.status(400).json({ success: false, message: 'messageIds必须是数组' });
    if (messageIds.length > 100) return res.status(400).json({ success: false, message: '一次最多只能删除100条消息' });
    const failedIds = [];
    let deletedCount = 0;
    for (const id of messageIds) {
      const m = S.messages.find((x) => x.id === id && !x.deleted);
      if (m && m.sourceDeviceId === device.id) { m.deleted = true; deletedCount++; } else failedIds.push(id);
    }
    res.json({ success: true, message: `已删除${deletedCount}条消息`, data: { deletedCount, failedIds } });
  });
  app.post('/api/messages/:deviceId/text', sendText(deviceTarget));
  app.post('/api/messages/:deviceId/file', sendFile(deviceTarget));

  app.get('/api/messages/group/:groupId', (req, res) => {
    const device = auth(req, res);
    if (!device) return;
    const target = groupTarget(req, res, device);
    if (!target) return;
    res.json({ success: true, groupName: target.group.name,
      ...page(S.messages.filter((m) => m.groupId === target.groupId), req.query) });
  });

  app.get('/api/messages/sync/offline/:deviceId', (req, res) => {
    const device = auth(req, res);
    if (!device) return;
    if (req.params.deviceId !== device.id) return res.status(403).json({ success: false, message: '设备ID不匹配' });
    const groups = new Set(groupsOf(device).map((g) => g.id));
    const mine = S.messages.filter((m) => m.sourceDeviceId !== device.id &&
      ((m.groupId && groups.has(m.groupId)) || m.targetDeviceId === device.id));
    const limit = Number(req.query.limit) || 500;
    const p = page(mine, { fromTime: req.query.fromTime, limit });
    res.json({ success: true, message: '离线消息同步成功', data: { deviceId: device.id, messages: p.messages,
      syncInfo: { total: p.pagination.total, returned: p.messages.length, fromTime: req.query.fromTime || null,
        syncedAt: ctx.now() } } });
  });

  app.get('/api/messages/:deviceId', (req, res, next) => {
    if (req.params.deviceId === 'memory') return next();
    const device = auth(req, res);
    if (!device) return;
    const target = deviceTarget(req, res);
    if (!target) return;
    const between = S.messages.filter((m) => !m.groupId &&
      ((m.sourceDeviceId === device.id && m.targetDeviceId === target.deviceId) ||
       (m.sourceDeviceId === target.deviceId && m.targetDeviceId === device.id)));
    res.json({ success: true, ...page(between, req.query) });
  });

  // Deleting and revoking: only the sender may.
  const ownMessage = (req, res, device, verb) => {
    const m = S.messages.find((x) => x.id === req.params.messageId && !x.deleted);
    if (!m) { res.status(404).json({ success: false, message: '消息不存在' }); return null; }
    if (m.sourceDeviceId !== device.id) {
      res.status(403).json({ success: false, message: `无权限${verb}此消息` });
      return null;
    }
    return m;
  };

  // Deletes (DELETE) or revokes (POST .../revoke) a message of the sender's own.
  const ownAction = (verb, apply) => (req, res) => {
    const device = auth(req, res);
    if (!device) return;
    const m = ownMessage(req, res, device, verb);
    if (!m) return;
    res.json({ success: true, ...apply(m, req) });
  };
  app.delete('/api/messages/:messageId', ownAction('删除', (m, req) => {
    m.deleted = true;
    return { message: '消息已删除', data: { messageId: m.id, force: req.query.force === 'true' } };
  }));
  app.post('/api/messages/:messageId/revoke', ownAction('撤回', (m) => {
    m.revoked = true;
    m.status = 'revoked';
    return { message: '消息已撤回', data: { messageId: m.id } };
  }));

  app.get('/api/files/:fileId', (req, res) => {
    const device = auth(req, res);
    if (!device) return;
    const f = S.uploads[req.params.fileId];
    if (!f || !f.path) return res.status(404).json({ success: false, message: '文件不存在' });
    res.setHeader('Content-Type', 'application/octet-stream');
    res.setHeader('Content-Length', String(f.size));
    fs.createReadStream(f.path).pipe(res);
  });
};

'use strict';
// Offline synchronisation over the realtime channel: the server's answers to
// the client's sync requests, made from the messages the message area holds.
//   "sync_messages_since" {since}  -> "offline_messages" {messages}
//   "sync_global_state"            -> "group_messages_synced" {messages} and
//                                     "private_messages_synced" {messages}
//   "quick_sync"                   -> "offline_messages" {messages} of the last hour
//   "get_offline_messages" {since, limit}        -> "offline_messages" {messages}
//   "sync_group_messages" {groupId, since, limit} -> "sync_group_messages_response" {messages}
//   "get_recent_messages" {conversationId, limit} -> "recent_messages" {messages}
//   "force_sync_all_conversations" {sync_limit}   -> "group_messages_synced" {messages}
// Records carry senderId/recipientId and type as sync answers do.
module.exports = (ctx) => {
  const defaults = () => ({ answer: true, delayMs: 0, extra: [] });
  ctx.state.sync = defaults();
  ctx.onReset(() => { ctx.state.sync = defaults(); });

  const S = ctx.state;

  const syncRecord = (m) => ({
    id: m.id, content: m.content, createdAt: m.createdAt, timestamp: m.timestamp || m.createdAt,
    status: m.status, sourceDeviceId: m.sourceDeviceId, targetDeviceId: m.targetDeviceId || null,
    groupId: m.groupId || null, fileName: m.fileName, fileUrl: m.fileUrl, fileSize: m.fileSize,
    type: m.groupId ? 'group' : 'private', senderId: m.sourceDeviceId, recipientId: m.targetDeviceId || null,
  });

  // What the device missed: messages of its groups and messages to it, not its own.
  const missedBy = (deviceId, since) => {
    const device = S.devices && S.devices[deviceId];
    const groupsOf = ctx.parvela && ctx.parvela.groupsOf;
    const groups = new Set(device && groupsOf ? groupsOf(device).map((g) => g.id) : []);
    const from = since ? new Date(since) : null;
    const own = (S.messages || []).filter((m) => !m.deleted && m.sourceDeviceId !== deviceId &&
      ((m.groupId && groups.has(m.groupId)) || m.targetDeviceId === deviceId) &&
      (!from || isNaN(from) || new Date(m.createdAt) >= from));
    return own.map(syncRecord).concat(S.sync.extra);
  };

  const answer = (socket, event, payload) => {
    if (!S.sync.answer) return;
    const send = () => socket.emit(event, payload);
    if (S.sync.delayMs) setTimeout(send, S.sync.delayMs); else send();
  };

  ctx.onSocket((socket, conn) => {
    socket.on('sync_messages_since', (payload) => {
      const since = payload && payload.since;
      answer(socket, 'offline_messages', { messages: missedBy(conn.deviceId, since), since, timestamp: ctx.now() });
    });
    socket.on('sync_global_state', () => {
      const all = missedBy(conn.deviceId, null);
      answer(socket, 'group_messages_synced', { messages: all.filter((m) => m.groupId), timestamp: ctx.now() });
      answer(socket, 'private_messages_synced', { messages: all.filter((m) => !m.groupId), timestamp: ctx.now() });
    });
    // The open conversation's catch-up requests.
    const newest = (list, limit) => (Number.isInteger(limit) && limit > 0 ? list.slice(-limit) : list);
    socket.on('get_offline_messages', (payload) => {
      const p = payload || {};
      answer(socket, 'offline_messages', { messages: newest(missedBy(conn.deviceId, p.since), p.limit), since: p.since || null, timestamp: ctx.now() });
    });
    socket.on('sync_group_messages', (payload) => {
      const p = payload || {};
      const list = missedBy(conn.deviceId, p.since).filter((m) => m.groupId === p.groupId);
      answer(socket, 'sync_group_messages_response', { groupId: p.groupId, messages: newest(list, p.limit), timestamp: ctx.now() });
    });
    socket.on('get_recent_messages', (payload) => {
      const p = payload || {};
      const groupId = String(p.conversationId || '').replace(/^group_/, '');
      const list = missedBy(conn.deviceId, null).filter((m) => m.groupId === groupId);
      answer(socket, 'recent_messages', { conversationId: p.conversationId, messages: newest(list, p.limit), timestamp: ctx.now() });
    });
    socket.on('force_sync_all_conversations', (payload) => {
      const p = payload || {};
      const list = missedBy(conn.deviceId, null).filter((m) => m.groupId);
      answer(socket, 'group_messages_synced', { messages: newest(list, p.sync_limit), timestamp: ctx.now() });
    });
    socket.on('quick_sync', () => {
      const since = new Date(Date.now() - 3600 * 1000).toISOString();
      answer(socket, 'offline_messages', { messages: missedBy(conn.deviceId, since), since, timestamp: ctx.now() });
    });
  });

  const { app } = ctx;
  // {answer?: bool, delayMs?: number, extra?: [records added to every answer]}
  app.post('/_control/sync', (req, res) => {
    Object.assign(S.sync, req.body || {});
    res.json({ ok: true, sync: S.sync });
  });

  // {messages: [{id?, groupId?, targetDeviceId?, sourceDeviceId, content?, createdAt?}]}: messages
  // the server holds as if other devices had sent them; the REST pull and the answers above see them.
  app.post('/_control/sync/messages', (req, res) => {
    const added = ((req.body || {}).messages || []).map((m) => {
      const record = { id: m.id || `msg_${ctx.nextSeq()}`, content: '', createdAt: ctx.now(), status: 'sent',
        targetDeviceId: null, groupId: null, isMemory: false, ...m };
      record.timestamp = record.timestamp || record.createdAt;
      return record;
    });
    S.messages = (S.messages || []).concat(added);
    res.json({ ok: true, count: added.length, ids: added.map((m) => m.id) });
  });
};

'use strict';
// The memory flag of messages, the memory list and its order.
module.exports = (ctx) => {
  const { app } = ctx;
  const S = ctx.state;
  const { auth, groupsOf } = ctx.parvela;
  const { view } = ctx.parvela.messages;

  const find = (req, res) => {
    const m = S.messages.find((x) => x.id === req.params.messageId && !x.deleted);
    if (!m) res.status(404).json({ success: false, message: '消息不存在' });
    return m;
  };

  app.get('/api/messages/memory', (req, res) => {
    const device = auth(req, res);
    if (!device) return;
    const groups = new Set(groupsOf(device).map((g) => g.id));
    let items = S.messages.filter((m) => m.isMemory && !m.deleted &&
      ((m.groupId && groups.has(m.groupId)) || m.sourceDeviceId === device.id || m.targetDeviceId === device.id));
    if (req.query.groupId) items = items.filter((m) => m.groupId === req.query.groupId);
    if (req.query.deviceId) {
      items = items.filter((m) => m.sourceDeviceId === req.query.deviceId || m.targetDeviceId === req.query.deviceId);
    }
    items.sort((a, b) => (a.memoryOrder ?? 0) - (b.memoryOrder ?? 0));
    const limit = Number(req.query.limit) || 100;
    const offset = Number(req.query.offset) || 0;
    res.json({ success: true, data: { messages: items.slice(offset, offset + limit).map(view), total: items.length,
      limit, offset } });
  });

  app.post('/api/messages/:messageId/memory', (req, res) => {
    const device = auth(req, res);
    if (!device) return;
    const { isMemory } = req.body || {};
    if (typeof isMemory !== 'boolean') return res.status(400).json({ success: false, message: 'isMemory必须是布尔值' });
    const m = find(req, res);
    if (!m) return;
    m.isMemory = isMemory;
    m.convertedToMemoryAt = isMemory ? ctx.now() : null;
    if (isMemory && m.memoryOrder === null) {
      m.memoryOrder = S.messages.filter((x) => x.isMemory).length;
    }
    res.json({ success: true, message: isMemory ? '已设为记忆' : '已取消记忆',
      data: { messageId: m.id, isMemory, convertedToMemoryAt: m.convertedToMemoryAt } });
  });

  app.patch('/api/messages/:messageId/memory-order', (req, res) => {
    const device = auth(req, res);
    if (!device) return;
    const { memoryOrder } = req.body || {};
    if (!Number.isInteger(memoryOrder)) return res.status(400).json({ success: false, message: 'memoryOrder必须是整数' });
    const m = find(req, res);
    if (!m) return;
    m.memoryOrder = memoryOrder;
    res.json({ success: true, data: { messageId: m.id, memoryOrder } });
  });

  // {messageId, isMemory?, memoryOrder?, event?: "status" | "order", allMemoryIds?: bool, deviceId?}
  // Another device changed a memory: the record follows and the server pushes
  // a "message" event of type "memory_status_updated" (with the group's memory
  // ids when asked) or "memory_order_updated" to the device's sockets (all when
  // none is named).
  app.post('/_control/memory', (req, res) => {
    const b = req.body || {};
    const m = S.messages.find((x) => x.id === b.messageId);
    if (!m) return res.status(404).json({ ok: false, message: 'no such message' });
    if (typeof b.isMemory === 'boolean') {
      m.isMemory = b.isMemory;
      m.convertedToMemoryAt = b.isMemory ? (m.convertedToMemoryAt || ctx.now()) : null;
    }
    if (Number.isInteger(b.memoryOrder)) m.memoryOrder = b.memoryOrder;
    const order = b.event === 'order';
    const payload = order
      ? { messageId: m.id, memoryOrder: m.memoryOrder, convertedToMemoryAt: m.convertedToMemoryAt,
        groupId: m.groupId, message: view(m) }
      : { messageId: m.id, isMemory: m.isMemory, groupId: m.groupId, message: view(m) };
    if (!order && b.allMemoryIds) {
      payload.allMemoryIds = S.messages.filter((x) => x.isMemory && !x.deleted && x.groupId === m.groupId)
        .map((x) => x.id);
    }
    const sockets = ctx.socketsOf(b.deviceId);
    // Memory changes travel as the type of a generic "message" event.
    const type = order ? 'memory_order_updated' : 'memory_status_updated';
    for (const s of sockets) s.emit('message', { type, ...payload, timestamp: ctx.now() });
    res.json({ ok: true, count: sockets.length, payload });
  });
};

'use strict';
// Devices: registration, profile, group members, leaving, id migration, logout.
// Holds the devices, tokens and groups that the group and message areas share
// (ctx.state.devices, .groups, .tokens) and the helpers they use (ctx.parvela).
const crypto = require('crypto');

module.exports = (ctx) => {
  const { app } = ctx;
  const S = ctx.state;

  const init = () => {
    S.devices = {};   // server id -> device
    S.groups = {};    // group id -> group
    S.tokens = {};    // token -> server id
    S.migrations = [];
  };
  init();
  ctx.onReset(init);

  const newId = (prefix) => `${prefix}_${crypto.randomBytes(6).toString('hex')}`;
  const newJoinCode = () => {
    const letters = 'ABCDEFGHJKLMNPQRSTUVWXYZ23456789';
    let code = '';
    for (let i = 0; i < 8; i++) code += letters[crypto.randomInt(letters.length)];
    return code;
  };

  // The device behind the request's bearer token; answers 401 itself when none.
  const auth = (req, res) => {
    const header = req.get('authorization') || '';
    const m = /^Bearer (.+)$/.exec(header);
    const id = m && S.tokens[m[1]];
    const device = id && S.devices[id];
    if (!device) {
      res.status(401).json({ success: false, message: '未授权访问，请重新登录' });
      return null;
    }
    device.lastActivity = ctx.now();
    device.is_online = true;
    device.is_logged_out = false;
    return device;
  };

  const isMember = (group, deviceId) => group.members.some((m) => m.deviceId === deviceId);

  const deviceView = (device, viewer, group) => {
    const view = {
      id: device.id, deviceId: device.localId, name: device.name, type: device.type,
      platform: device.platform, model: device.model, lastActivity: device.lastActivity,
      is_online: device.is_online, is_logged_out: device.is_logged_out, status: device.is_online ? 'online' : 'offline',
    };
    if (viewer) view.isMe = viewer.id === device.id;
    if (group) {
      const member = group.members.find((m) => m.deviceId === device.id);
      view.joinedAt = member ? member.joinedAt : null;
      view.isOwner = group.ownerId === device.id;
      view.canRemove = !!viewer && group.ownerId === viewer.id && device.id !== viewer.id;
    }
    return view;
  };

  const groupView = (group, viewer, withDevices = true) => {
    const view = {
      id: group.id, name: group.name, description: group.description, createdAt: group.createdAt,
      ownerId: group.ownerId, joinCode: group.joinCode, deviceCount: group.members.length,
    };
    if (withDevices) view.devices = group.members.map((m) => deviceView(S.devices[m.deviceId], viewer, group));
    return view;
  };

  const groupsOf = (device) => Object.values(S.groups).filter((g) => isMember(g, device.id));

  const createGroup = (owner, name, description = '') => {
    const group = { id: newId('grp'), name, description, createdAt: ctx.now(), ownerId: owner.id,
      joinCode: newJoinCode(), members: [{ deviceId: owner.id, joinedAt: ctx.now() }] };
    S.groups[group.id] = group;
    return group;
  };

  const leave = (group, device) => {
    group.members = group.members.filter((m) => m.deviceId !== device.id);
    if (group.members.length === 0) delete S.groups[group.id];
    else if (group.ownerId === device.id) group.ownerId = group.members[0].deviceId;
  };

  ctx.parvela = { auth, deviceView, groupView, groupsOf, createGroup, isMember, leave, newId };

  app.post('/api/device-auth/register', (req, res) => {
    const b = req.body || {};
    if (!b.deviceId || typeof b.deviceId !== 'string') {
      return res.status(400).json({ success: false, message: '缺少设备ID' });
    }
    let device = Object.values(S.devices).find((d) => d.localId === b.deviceId);
    const isNew = !device;
    if (isNew) {
      device = { id: newId('dev'), localId: b.deviceId, createdAt: ctx.now() };
      S.devices[device.id] = device;
    }
    Object.assign(device, { name: b.name || '', type: b.type || '', platform: b.platform || '', model: b.model || '',
      language: b.language || req.get('accept-language') || '', lastActivity: ctx.now(), is_online: true,
      is_logged_out: false });
    const token = crypto.randomBytes(24).toString('hex');
    S.tokens[token] = device.id;
    let group = groupsOf(device)[0];
    if (!group) group = createGroup(device, `${device.name || '我的'}的设备组`);
    res.json({ success: true, message: isNew ? '设备注册成功' : '设备已存在，登录成功', token,
      device: deviceView(device, device), group: groupView(group, device) });
  });

  app.get('/api/device-auth/profile', (req, res) => {
    const device = auth(req, res);
    if (!device) return;
    res.json({ success: true, device: deviceView(device, device),
      groups: groupsOf(device).map((g) => groupView(g, device)) });
  });

  app.get('/api/device-auth/group-devices/:groupId', (req, res) => {
    const device = auth(req, res);
    if (!device) return;
    const group = S.groups[req.params.groupId];
    if (!group) return res.status(404).json({ success: false, message: '群组不存在' });
    if (!isMember(group, device.id)) return res.status(403).json({ success: false, message: '您不在此群组中' });
    res.json({ success: true, groupId: group.id, devices: groupView(group, device).devices });
  });

  app.post('/api/device-auth/leave-group', (req, res) => {
    const device = auth(req, res);
    if (!device) return;
    const groupId = (req.body || {}).groupId;
    if (!groupId) return res.status(400).json({ success: false, message: '缺少群组ID' });
    const group = S.groups[groupId];
    if (!group || !isMember(group, device.id)) {
      return res.status(404).json({ success: false, message: '群组不存在或您不在此群组中' });
    }
    leave(group, device);
    res.json({ success: true, message: '已退出群组', groupId });
  });

  app.post('/api/device-auth/migrate-device-id', (req, res) => {
    const device = auth(req, res);
    if (!device) return;
    const b = req.body || {};
    if (!b.oldDeviceId || !b.newDeviceId) return res.status(400).json({ success: false, message: '缺少设备ID' });
    S.migrations.push({ deviceId: device.id, ...b });
    if (device.localId === b.oldDeviceId) device.localId = b.newDeviceId;
    res.json({ success: true, message: '设备ID迁移成功' });
  });

  app.post('/api/device-auth/logout', (req, res) => {
    const device = auth(req, res);
    if (!device) return;
    const token = /^Bearer (.+)$/.exec(req.get('authorization'))[1];
    delete S.tokens[token];
    device.is_online = false;
    device.is_logged_out = true;
    res.json({ success: true, message: '登出成功' });
  });
};

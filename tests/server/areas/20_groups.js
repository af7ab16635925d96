'use strict';
// Device groups: list, create, join by invite code, details, members, rename,
// rename this device, remove a device. State and helpers come from 10_devices.
module.exports = (ctx) => {
  const { app } = ctx;
  const S = ctx.state;
  const { auth, deviceView, groupView, groupsOf, createGroup, isMember } = ctx.parvela;

  // The group of the request for a member, answering 404/403 itself otherwise.
  const memberGroup = (req, res, device, groupId) => {
    const group = S.groups[groupId];
    if (!group) {
      res.status(404).json({ success: false, message: '群组不存在' });
      return null;
    }
    if (!isMember(group, device.id)) {
      res.status(403).json({ success: false, message: '您不在此群组中' });
      return null;
    }
    return group;
  };

  app.get('/api/device-auth/groups', (req, res) => {
    const device = auth(req, res);
    if (!device) return;
    res.json({ success: true, groups: groupsOf(device).map((g) => groupView(g, device)) });
  });

  app.post('/api/device-auth/create-group', (req, res) => {
    const device = auth(req, res);
    if (!device) return;
    const name = ((req.body || {}).groupName || '').trim();
    if (!name) return res.status(400).json({ success: false, message: '群组名称不能为空' });
    const group = createGroup(device, name, (req.body || {}).description || '');
    res.status(201).json({ success: true, message: '群组创建成功', group: groupView(group, device) });
  });

  app.post('/api/device-auth/join-group', (req, res) => {
    const device = auth(req, res);
    if (!device) return;
    const { joinCode, groupId } = req.body || {};
    if (!joinCode) return res.status(400).json({ success: false, message: '缺少邀请码' });
    const group = Object.values(S.groups).find((g) => g.joinCode === String(joinCode).toUpperCase());
    if (!group) return res.status(404).json({ success: false, message: '邀请码无效或已过期' });
    if (groupId && groupId !== group.id) {
      return res.status(400).json({ success: false, message: '邀请码与群组不匹配' });
    }
    if (isMember(group, device.id)) return res.status(409).json({ success: false, message: '您已在该群组中' });
    group.members.push({ deviceId: device.id, joinedAt: ctx.now() });
    // The members already there hear of the newcomer, as from the real server.
    for (const member of group.members) {
      if (member.deviceId === device.id) continue;
      for (const s of ctx.socketsOf(member.deviceId)) {
        s.emit('device_joined_group', {
          group: groupView(group, S.devices[member.deviceId]),
          device: deviceView(device, S.devices[member.deviceId], group),
        });
      }
    }
    res.json({ success: true, message: '成功加入群组', group: groupView(group, device) });
  });

  app.get('/api/device-auth/groups/:groupId', (req, res) => {
    const device = auth(req, res);
    if (!device) return;
    const group = memberGroup(req, res, device, req.params.groupId);
    if (group) res.json({ success: true, group: groupView(group, device) });
  });

  app.get('/api/device-auth/groups/:groupId/devices', (req, res) => {
    const device = auth(req, res);
    if (!device) return;
    const group = memberGroup(req, res, device, req.params.groupId);
    if (group) res.json({ success: true, devices: groupView(group, device).devices });
  });

  app.put('/api/device-auth/rename-group', (req, res) => {
    const device = auth(req, res);
    if (!device) return;
    const { groupId, newName } = req.body || {};
    if (!groupId || !newName || !String(newName).trim()) {
      return res.status(400).json({ success: false, message: '群组ID或名称无效' });
    }
    const group = memberGroup(req, res, device, groupId);
    if (!group) return;
    const oldName = group.name;
    group.name = String(newName).trim();
    res.json({ success: true, message: '群组重命名成功', oldName, group: groupView(group, device, false) });
  });

  app.put('/api/device-auth/rename-device', (req, res) => {
    const device = auth(req, res);
    if (!device) return;
    const newName = ((req.body || {}).newName || '').trim();
    if (!newName) return res.status(400).json({ success: false, message: '设备名称不能为空' });
    device.name = newName;
    res.json({ success: true, message: '设备重命名成功', device: deviceView(device, device) });
  });

  app.delete('/api/device-auth/remove-device', (req, res) => {
    const device = auth(req, res);
    if (!device) return;
    const { groupId, targetDeviceId } = req.body || {};
    if (!groupId || !targetDeviceId) return res.status(400).json({ success: false, message: '缺少参数' });
    const group = memberGroup(req, res, device, groupId);
    if (!group) return;
    if (group.ownerId !== device.id) return res.status(403).json({ success: false, message: '只有群主才能移除设备' });
    if (targetDeviceId === device.id) return res.status(400).json({ success: false, message: '不能移除自己' });
    if (!isMember(group, targetDeviceId)) return res.status(404).json({ success: false, message: '设备不在此群组中' });
    group.members = group.members.filter((m) => m.deviceId !== targetDeviceId);
    res.json({ success: true, message: '设备已移除' });
  });
};

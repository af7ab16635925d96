'use strict';
// Health paths at the base URL and under /api.
module.exports = (ctx) => {
  const health = (req, res) => res.json({ status: 'ok', time: ctx.now() });
  ctx.app.get('/health', health);
  ctx.app.get('/api/health', health);
};

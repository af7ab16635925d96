'use strict';
// The version check. Tests change ctx.state.version through scripts or read
// what the client asked in the record.
module.exports = (ctx) => {
  const S = ctx.state;
  const init = () => {
    S.version = { latest_version: '1.1.0', latest_build_number: 1, force_update: false, update_message: '',
      download_url: '', min_supported_version: '1.0.0',
      app_store_config: { store_url: 'https://parvela.app/download' } };
  };
  init();
  ctx.onReset(init);

  ctx.app.get('/api/app/version-check', (req, res) => {
    const { platform, current_version: current } = req.query;
    if (!platform || !current) return res.status(400).json({ success: false, message: '缺少平台或版本参数' });
    res.json({ success: true, platform, current_version: current, ...S.version });
  });
};

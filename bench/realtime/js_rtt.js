'use strict';
// The same measurement with the reference JS client (socket.io-client from npm).
// node js_rtt.js <url> <websocket|polling> <rounds> <warmup>
const path = require('path');
const { io } = require(path.join(__dirname, '../../tests/server/node_modules/socket.io-client'));

const [url, transport = 'websocket', roundsArg = '2000', warmupArg = '200'] = process.argv.slice(2);
const rounds = Number(roundsArg);
const warmup = Number(warmupArg);
const socket = io(url, {
  path: '/ws', transports: [transport], upgrade: false, forceNew: true, reconnection: false,
  query: { deviceId: 'bench', token: 'bench' },
});
const samples = [];
let sent = 0;
let start = 0n;
const sendNext = () => { start = process.hrtime.bigint(); socket.emit('echo', { seq: sent, text: 'ping' }); sent += 1; };
socket.on('connect', sendNext);
socket.on('echo', (msg) => {
  const ns = Number(process.hrtime.bigint() - start);
  if (!msg || msg.seq !== sent - 1) return;
  if (sent > warmup) samples.push(ns);
  if (sent >= warmup + rounds) {
    samples.sort((a, b) => a - b);
    const pct = (p) => samples[Math.min(samples.length - 1, Math.floor(p * samples.length))] / 1000;
    process.stdout.write(JSON.stringify({ p50_us: pct(0.5), p99_us: pct(0.99), rounds: samples.length }) + '\n');
    socket.close();
    process.exit(0);
  }
  sendNext();
});
const fail = (e) => { process.stderr.write(`connection failed: ${e && e.message ? e.message : e}\n`); process.exit(1); };
socket.on('connect_error', fail);
socket.on('disconnect', (reason) => { if (sent < warmup + rounds) fail(reason); });
setTimeout(() => process.exit(2), 120000);

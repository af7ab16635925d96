'use strict';
// Runs our client and the reference JS client side by side against one server,
// each warmed up once, then lets them measure a block of rounds in turn, pair
// after pair, and prints for p50 and p99 "NAME: ratio R" (the median of the
// pair ratios) and "NAME: spread S" (their largest over their smallest).
// node pairs.js <ours> <url> <transport> <rounds> <warmup> <pairs>
const { spawn } = require('child_process');
const path = require('path');
const readline = require('readline');

const [ours, url, transport, rounds, warmup, pairsArg] = process.argv.slice(2);
const pairs = Math.max(5, Number(pairsArg));

function client(command, args) {
  const child = spawn(command, args, { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = [];
  let wake = null;
  readline.createInterface({ input: child.stdout }).on('line', (line) => {
    lines.push(line);
    if (wake) { const w = wake; wake = null; w(); }
  });
  child.on('exit', (code) => {
    if (code !== 0) { process.stderr.write(`${command} ended with ${code}\n`); process.exit(1); }
  });
  const next = () => new Promise((resolve) => {
    const take = () => resolve(lines.shift());
    if (lines.length) take(); else wake = take;
  });
  return { child, next, go: () => child.stdin.write('go\n') };
}

function figure(name, a, b) {
  const r = a.map((v, i) => v / b[i]).sort((x, y) => x - y);
  const n = r.length;
  const median = n % 2 ? r[(n - 1) / 2] : (r[n / 2 - 1] + r[n / 2]) / 2;
  console.log(`${name}: ratio ${median.toFixed(3)}\n${name}: spread ${(r[n - 1] / r[0]).toFixed(3)}`);
}

(async () => {
  const mine = client(ours, ['--url', url, '--transport', transport, '--rounds', rounds, '--warmup', warmup,
                             '--blocks', String(pairs)]);
  const theirs = client(process.execPath, [path.join(__dirname, 'js_rtt.js'), url, transport, rounds, warmup,
                                           String(pairs)]);
  for (const c of [mine, theirs]) {
    const line = await c.next();
    if (line !== 'ready') { process.stderr.write(`unexpected: ${line}\n`); process.exit(1); }
  }
  const got = { p50: [[], []], p99: [[], []] };
  for (let i = 0; i < pairs; i += 1) {
    const results = [];
    for (const c of [mine, theirs]) {
      c.go();
      results.push(JSON.parse(await c.next()));
    }
    process.stderr.write(`# ${transport} pair ${i}: ours ${JSON.stringify(results[0])}, socket.io-client ${JSON.stringify(results[1])}\n`);
    for (const p of ['p50', 'p99']) {
      got[p][0].push(results[0][`${p}_us`]);
      got[p][1].push(results[1][`${p}_us`]);
    }
  }
  for (const c of [mine, theirs]) c.child.stdin.end();
  for (const p of ['p50', 'p99']) figure(`realtime_rtt_${transport}_${p}`, got[p][0], got[p][1]);
})();

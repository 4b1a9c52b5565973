// Drives the application over its WebSocket API from another process, as a plug-in does: a
// scripted exchange, the handshake and size limits, and a few hundred mutated frames from a fixed
// seed, after which the server must still answer.
//
//   node plugin_check.js <path of the marovel executable>
//
// The application runs on its simulated camera, from a copy in a temporary folder so that its
// settings file (beside the executable) and its data folder are the check's own.
'use strict';

const fs = require('fs');
const net = require('net');
const os = require('os');
const path = require('path');
const { spawn } = require('child_process');
const WebSocket = require('ws');

const executable = process.argv[2];
let passed = 0;
let failed = 0;

function check(name, ok, detail) {
  if (ok) {
    passed += 1;
  } else {
    failed += 1;
    console.log(`FAIL ${name}${detail === undefined ? '' : ': ' + detail}`);
  }
}

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
    server.on('error', reject);
  });
}

// A small fixed-seed generator, so that every run sends the same frames.
function mulberry32(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

// One connection that keeps every message in arrival order.
class Client {
  constructor(url, options) {
    this.messages = [];
    this.closeCode = null;
    this.ws = new WebSocket(url, options);
    this.ws.on('message', (data) => this.messages.push(data.toString('utf8')));
    this.ws.on('close', (code) => {
      this.closeCode = code;
    });
  }

  opened() {
    return new Promise((resolve) => {
      this.ws.once('open', () => resolve(true));
      this.ws.once('error', () => resolve(false));
      this.ws.once('unexpected-response', (req, res) => resolve(res.statusCode));
    });
  }

  async waitFor(predicate, timeoutMs = 5000) {
    const end = Date.now() + timeoutMs;
    while (Date.now() < end) {
      const found = this.messages.findIndex(predicate);
      if (found >= 0) return found;
      await sleep(5);
    }
    return -1;
  }

  // Sends a request and resolves with its reply (the first message with "status" after it).
  async request(payload, timeoutMs = 5000) {
    const start = this.messages.length;
    this.ws.send(typeof payload === 'string' ? payload : JSON.stringify(payload));
    const index = await this.waitFor((m, i) => i >= start && parse(m).status !== undefined, timeoutMs);
    return index >= 0 ? { reply: parse(this.messages[index]), index } : { reply: null, index: -1 };
  }

  async closed(timeoutMs = 5000) {
    const end = Date.now() + timeoutMs;
    while (this.closeCode === null && Date.now() < end) await sleep(5);
    return this.closeCode;
  }

  close() {
    try {
      this.ws.terminate();
    } catch (e) {
      // already gone
    }
  }
}

function parse(text) {
  try {
    const value = JSON.parse(text);
    return value && typeof value === 'object' ? value : {};
  } catch (e) {
    return {};
  }
}

async function connect(url, timeoutMs) {
  const end = Date.now() + timeoutMs;
  while (Date.now() < end) {
    const client = new Client(url);
    if ((await client.opened()) === true) return client;
    client.close();
    await sleep(200);
  }
  return null;
}

function mutate(text, random) {
  const bytes = Buffer.from(text, 'utf8');
  const out = [...bytes];
  const edits = 1 + Math.floor(random() * 4);
  for (let e = 0; e < edits; e += 1) {
    const at = Math.floor(random() * (out.length + 1));
    switch (Math.floor(random() * 5)) {
      case 0: // flip a bit
        if (out.length) out[at % out.length] ^= 1 << Math.floor(random() * 8);
        break;
      case 1: // insert a byte
        out.splice(at, 0, Math.floor(random() * 256));
        break;
      case 2: // drop a byte
        out.splice(at, 1);
        break;
      case 3: // cut the rest
        out.length = at;
        break;
      default: // a structural character
        out.splice(at, 0, '{}[]",:0-'.charCodeAt(Math.floor(random() * 9)));
    }
  }
  return Buffer.from(out);
}

async function main() {
  if (!executable || !fs.existsSync(executable)) {
    console.log(`no application at ${executable}`);
    process.exit(2);
  }
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'marovel-plugin-check-'));
  const appDir = path.join(work, 'bin');
  fs.mkdirSync(appDir);
  const binDir = path.dirname(executable);
  fs.copyFileSync(executable, path.join(appDir, 'marovel'));
  fs.chmodSync(path.join(appDir, 'marovel'), 0o755);
  for (const folder of ['json_init', 'translations']) {
    if (fs.existsSync(path.join(binDir, folder)))
      fs.cpSync(path.join(binDir, folder), path.join(appDir, folder), { recursive: true });
  }

  const env = { ...process.env, MAROVEL_SIMULATED_CAMERA: '1', XDG_DATA_HOME: path.join(work, 'data') };
  if (!env.QT_QPA_PLATFORM) env.QT_QPA_PLATFORM = env.DISPLAY ? 'xcb' : 'offscreen';
  let app = null;
  let appLog = '';
  let appExited = false;
  let url = '';
  const clients = [];
  try {
    // The free port found here may be taken by another program before the application listens on
    // it; the application then says so and runs without the server, and is started again on
    // another port.
    let client = null;
    for (let attempt = 0; attempt < 3 && !client; attempt += 1) {
      const port = await freePort();
      fs.writeFileSync(path.join(appDir, 'CameraConfig.ini'),
                       `[IPC]\nWebSocketPort=${port}\n\n[CameraConfig]\nGUID_Num=1\nGUID_Auto_Index=1\n` +
                       'GUID_1=4A3F8C21-6B7D-4E59-9A12-3C5D7E8F9A0B\nNodeID_1=4\n');
      const started = spawn(path.join(appDir, 'marovel'), [], { env, stdio: ['ignore', 'ignore', 'pipe'] });
      app = started;
      appLog = '';
      appExited = false;
      started.stderr.on('data', (d) => {
        appLog = (appLog + d.toString()).slice(-20000);
      });
      started.on('exit', () => {
        if (app === started) appExited = true;
      });
      url = `ws://127.0.0.1:${port}`;
      const end = Date.now() + 30000;
      while (!client && Date.now() < end && !appLog.includes('无法启动 WebSocket 服务')) client = await connect(url, 1000);
      if (!client) {
        started.kill('SIGKILL');
        await sleep(200);
      }
    }
    check('connects', client !== null);
    if (!client) throw new Error('the application never listened');
    clients.push(client);
    // Start-up opens the camera and reads the scenes shortly after the window appears.
    let state = null;
    for (let i = 0; i < 100; i += 1) {
      state = (await client.request({ cmd: 'getState', id: 1 })).reply;
      if (state && state.data && state.data.deviceConnected) break;
      await sleep(100);
    }
    check('getState', state && state.status === 'ok' && state.id === 1 &&
          Object.keys(state.data).sort().join() ===
            'currentScene,deviceConnected,mirrorH,mirrorV,preview,recording,rotation,suspended,virtualCamera',
          JSON.stringify(state));
    check('camera connected', state && state.data.deviceConnected === true);

    const scenes = (await client.request({ cmd: 'listScenes' })).reply;
    check('listScenes', scenes && scenes.status === 'ok' && Array.isArray(scenes.data.scenes) &&
          scenes.data.scenes.length === 10 && scenes.id === undefined, JSON.stringify(scenes));

    const set = await client.request({ cmd: 'setProperty', id: 2, params: { pluginID: 'brightness', value: 40 } });
    check('setProperty reply', set.reply && set.reply.status === 'ok' && set.reply.data.value === 40 &&
          set.reply.id === 2, JSON.stringify(set.reply));
    const eventIndex = await client.waitFor((m) => {
      const o = parse(m);
      return o.event === 'propertyValueChanged' && o.data.pluginID === 'brightness' && o.data.value === 40;
    });
    check('setProperty event after its reply', eventIndex > set.index, `event ${eventIndex}, reply ${set.index}`);

    const preset = (await client.request({ cmd: 'goToPreset', params: { index: 1 } })).reply;
    check('goToPreset', preset && preset.status === 'ok', JSON.stringify(preset));
    const badPreset = (await client.request({ cmd: 'goToPreset', params: { index: 4 } })).reply;
    check('goToPreset 4', badPreset && badPreset.msg === 'preset index must be 0-3', JSON.stringify(badPreset));

    const saved = (await client.request({ cmd: 'savePluginSettings', params: { key: 'check', settings: { a: [1, 'ü'] } } })).reply;
    const loaded = (await client.request({ cmd: 'loadPluginSettings', params: { key: 'check' } })).reply;
    check('settings round trip', saved && saved.status === 'ok' && loaded &&
          JSON.stringify(loaded.data) === JSON.stringify({ a: [1, 'ü'] }), JSON.stringify(loaded));

    const unknown = (await client.request({ cmd: 'nope', id: 3 })).reply;
    check('unknown command', unknown && unknown.status === 'error' && unknown.msg === '未知命令: nope' &&
          unknown.id === 3, JSON.stringify(unknown));
    const bad = (await client.request('{"cmd":"getState","id":4')).reply;
    check('bad JSON', bad && bad.status === 'error' && bad.msg.startsWith('JSON 解析失败: ') && bad.id === undefined,
          JSON.stringify(bad));

    const web = new Client(url, { origin: 'https://example.com' });
    check('https origin refused at the handshake', (await web.opened()) === 403);
    web.close();

    const big = new Client(url);
    check('second connection', (await big.opened()) === true);
    big.ws.send(JSON.stringify({ cmd: 'getState', pad: 'x'.repeat(2 * 1024 * 1024) }));
    check('2 MiB message closed with 1009', (await big.closed(10000)) === 1009, big.closeCode);

    // Mutated frames: any of them may close its connection; the check reconnects and goes on.
    const random = mulberry32(0x5eed);
    const seeds = [
      { cmd: 'getState', id: 5 },
      { cmd: 'listScenes' },
      { cmd: 'getSupportedProperties' },
      { cmd: 'getProperty', params: { pluginID: 'gain' } },
      { cmd: 'setProperty', params: { pluginID: 'contrast', value: 12, autoMode: false } },
      { cmd: 'adjustProperty', params: { pluginID: 'saturation', delta: -3 } },
      { cmd: 'toggleAutoMode', params: { pluginID: 'hue' } },
      { cmd: 'loadPluginSettings', params: { key: 'check' } },
      { cmd: 'goToPreset', params: { index: 2 } },
      { cmd: 'rotateRight' },
    ].map((o) => JSON.stringify(o));
    let fuzz = await connect(url, 5000);
    clients.push(fuzz);
    for (let i = 0; i < 300 && fuzz; i += 1) {
      if (fuzz.ws.readyState !== WebSocket.OPEN) {
        fuzz = await connect(url, 5000);
        clients.push(fuzz);
        if (!fuzz) break;
      }
      fuzz.ws.send(mutate(seeds[i % seeds.length], random), { binary: false });
      if (i % 25 === 0) await sleep(20);
    }
    await sleep(500);
    check('server alive after mutated frames', !appExited, appLog.slice(-2000));

    const after = await connect(url, 5000);
    clients.push(after);
    const finalState = after ? (await after.request({ cmd: 'getState', id: 6 })).reply : null;
    check('getState still answers', finalState && finalState.status === 'ok' && finalState.id === 6,
          JSON.stringify(finalState));
  } catch (error) {
    check('exchange', false, error.message);
  } finally {
    for (const c of clients) if (c) c.close();
    if (app) {
      app.kill('SIGTERM');
      for (let i = 0; i < 50 && !appExited; i += 1) await sleep(100);
      if (!appExited) app.kill('SIGKILL');
    }
    fs.rmSync(work, { recursive: true, force: true });
  }

  console.log(`${passed} passed, ${failed} failed`);
  process.exit(failed === 0 ? 0 : 1);
}

main();

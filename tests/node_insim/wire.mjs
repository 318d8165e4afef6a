// Checks tarvel's InSim wire against node-insim, an InSim library written by
// others: what one side writes, the other side's decoder must read as meant.
//
//   node wire.mjs lfs  --modules DIR --lib NAME --version N --tarvel FILE --libfaketime FILE --work DIR
//   node wire.mjs host --modules DIR --lib NAME --version N --port PORT --password TEXT
//
// "lfs" plays an LFS host for the real tarvel: node-insim's packet classes
// decode every packet tarvel sends and encode every answer. "host" connects
// node-insim's own InSim client to a running tarvel-host. Each prints one line
// per check that failed and exits 1, or prints what it proved and exits 0.

import { spawn } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import net from 'node:net';
import path from 'node:path';
import { parseArgs } from 'node:util';

const { positionals, values: options } = parseArgs({
    allowPositionals: true,
    options: {
        modules: { type: 'string' },
        lib: { type: 'string' },
        version: { type: 'string' },
        tarvel: { type: 'string' },
        libfaketime: { type: 'string' },
        work: { type: 'string' },
        port: { type: 'string' },
        password: { type: 'string' },
    },
});

const mode = positionals[0];
const version = Number(options.version);
const label = `${options.lib}, InSim ${version}, ${mode === 'lfs' ? 'tarvel to node-insim' : 'node-insim to tarvel-host'}`;
// The packages live in the build folder, not beside this file.
const requireFromModules = createRequire(path.join(options.modules, 'package.json'));
const { InSim } = requireFromModules(options.lib);
const P = requireFromModules(`${options.lib}/packets`);

// From InSim 9 on the Size byte counts 4-byte units; both library lines use it.
const sizeUnit = version >= 9 ? 4 : 1;

const failures = [];
const proved = [];
function check(condition, what, detail) {
    if (condition)
        proved.push(what);
    else
        failures.push(`${what}: ${detail}`);
    return condition;
}
function finish() {
    for (const line of failures)
        console.log(`FAIL (${label}): ${line}`);
    if (failures.length === 0)
        console.log(`ok (${label}): ${proved.length} checks: ${proved.join('; ')}`);
    process.exit(failures.length === 0 ? 0 : 1);
}
function hex(bytes) {
    return Buffer.from(bytes).toString('hex');
}

check(InSim.INSIM_VERSION === version, `${options.lib} speaks InSim ${version}`,
      `its InSim.INSIM_VERSION is ${InSim.INSIM_VERSION}`);

// node-insim's decoder reads the packet's own ArrayBuffer from offset 0, so
// each packet gets a buffer of its own rather than a view into the stream's.
function ownBuffer(bytes) {
    const copy = new Uint8Array(new ArrayBuffer(bytes.length));
    copy.set(bytes);
    return copy;
}

// Packets LFS only receives have no decoder of their own for a text whose
// length varies; their text is read with node-insim's own parser at the length
// the Size byte gives, as node-insim does for the packets it receives.
const variableText = { [P.PacketType.ISP_BTN]: 12, [P.PacketType.ISP_MTC]: 8 };

function decode(bytes) {
    const type = bytes[1];
    const PacketClass = P.packetTypeToClass[type];
    if (PacketClass === undefined)
        throw new Error(`node-insim knows no packet of type ${type}`);
    const packet = new PacketClass();
    packet.SIZE_MULTIPLIER = sizeUnit;
    const fixed = variableText[type];
    if (fixed !== undefined)
        packet.unpack(ownBuffer(bytes), { Text: `${bytes.length - fixed}s` });
    else
        packet.unpack(ownBuffer(bytes));
    return packet;
}

// Packets node-insim only receives (IS_VER, IS_STA, IS_RST, IS_ACR) are still
// described field by field; its SendablePacket writes them from that description.
function encode(packet, overrides) {
    packet.SIZE_MULTIPLIER = sizeUnit;
    const bytes = typeof packet.pack === 'function'
        ? packet.pack(overrides)
        : P.SendablePacket.prototype.pack.call(packet, overrides);
    return Buffer.from(bytes);
}

function receivable(PacketClass, fields) {
    const packet = new PacketClass();
    Object.assign(packet, fields);
    return packet;
}

const time = (start) => `${((Date.now() - start) / 1000).toFixed(1)} s`;

if (mode === 'lfs')
    playLfs();
else if (mode === 'host')
    await meetHost();
else {
    console.log(`FAIL: unknown mode ${mode}`);
    process.exit(2);
}

// ---------------------------------------------------------------------------
// tarvel against node-insim playing the LFS host.

function playLfs() {
    const started = Date.now();
    // Its button text is 24 bytes, a multiple of 4: the zero that ends it takes a
    // word of its own.
    const caption = 'Next race starts in';
    const commands = ['/msg hello', 'Závod ^3teď', '/restart'];
    const password = 's3cret';
    const received = [];   // { bytes, packet } in the order tarvel sent them
    const undecoded = [];
    let keepAliveSent = false;
    let keepAliveAnswered = false;
    let restartSeen = false;
    let raceStarted = false;
    let leftOver = Buffer.alloc(0);
    let streamStart = Buffer.alloc(0);   // the first bytes as they came, for the reports
    let output = '';
    let connections = 0;

    const server = net.createServer((socket) => {
        connections += 1;
        const send = (packet, overrides) => socket.write(encode(packet, overrides));
        socket.on('error', () => {});
        socket.on('data', (chunk) => {
            if (streamStart.length < 48)
                streamStart = Buffer.concat([streamStart, chunk]).subarray(0, 48);
            leftOver = Buffer.concat([leftOver, chunk]);
            while (leftOver.length >= 4) {
                const size = leftOver[0] * sizeUnit;
                if (size < 4) {
                    undecoded.push(`a Size byte of ${leftOver[0]} (${size} bytes) before ${hex(leftOver.subarray(0, 16))}`);
                    socket.destroy();
                    return;
                }
                if (leftOver.length < size)
                    break;
                const bytes = Buffer.from(leftOver.subarray(0, size));
                leftOver = leftOver.subarray(size);
                let packet;
                try {
                    packet = decode(bytes);
                } catch (error) {
                    undecoded.push(`${hex(bytes)}: ${error.message}`);
                    continue;
                }
                received.push({ bytes, packet });
                answer(packet, send);
            }
        });
    });

    function answer(packet, send) {
        const T = P.PacketType;
        if (packet.Type === T.ISP_ISI && packet.ReqI !== 0) {
            send(receivable(P.IS_VER, { ReqI: packet.ReqI, Version: '0.7F', Product: 'S3', InSimVer: packet.InSimVer }));
            // LFS's keep-alive, which a program must answer in kind.
            send(new P.IS_TINY({ SubT: P.TinyType.TINY_NONE }));
            keepAliveSent = true;
        } else if (packet.Type === T.ISP_TINY) {
            if (packet.SubT === P.TinyType.TINY_NONE && keepAliveSent)
                keepAliveAnswered = true;
            else if (packet.SubT === P.TinyType.TINY_PING) {
                send(new P.IS_TINY({ SubT: P.TinyType.TINY_REPLY, ReqI: packet.ReqI }));
                // LFS answers a ping once it has handled what came before:
                // the race that /restart asked for starts after the answer.
                if (restartSeen && !raceStarted) {
                    raceStarted = true;
                    send(receivable(P.IS_RST, { ReqI: 0, RaceLaps: 5, NumP: 1, Track: 'BL1', NumNodes: 200, Finish: 10 }));
                    send(receivable(P.IS_STA, { ReqI: 0, ReplaySpeed: 1, NumP: 1, NumConns: 1, RaceInProg: 1,
                                                RaceLaps: 5, ServerStatus: 1, Track: 'BL1' }));
                }
            } else if (packet.SubT === P.TinyType.TINY_SST)
                send(receivable(P.IS_STA, { ReqI: packet.ReqI, ReplaySpeed: 1, NumConns: 1,
                                            RaceInProg: raceStarted ? 1 : 0, RaceLaps: 5, ServerStatus: 1, Track: 'BL1' }));
        } else if (packet.Type === T.ISP_MST && packet.Msg.startsWith('/')) {
            const text = packet.Msg;
            // LFS reports every command it carried out.
            const textSize = Math.ceil((text.length + 1) / 4) * 4;
            send(receivable(P.IS_ACR, { Size: 8 + textSize, UCID: 0, Admin: 1, Result: 1, Text: text }),
                 { Text: `${textSize}s` });
            if (text === '/restart')
                restartSeen = true;
        }
    }

    const work = options.work;
    server.listen(0, '127.0.0.1', () => {
        const port = server.address().port;
        writeFileSync(path.join(work, 'config.ini'),
                      `[connection]\nserver 127.0.0.1\nport ${port}\npass ${password}\n` +
                      `[timer]\ntimer_string ${caption}\nevent_date 2031-05-17\nevent_time 20:30\n` +
                      `[insim]\nversion ${version}\n`, { mode: 0o600 });
        writeFileSync(path.join(work, 'timeout_commands.txt'), commands.join('\n') + '\n');
        // libfaketime is preloaded as the other whole-program tests do: the
        // event comes five real seconds after the start.
        const tarvel = spawn(options.tarvel, [], {
            cwd: work,
            env: { ...process.env, TZ: 'UTC', STATE_DIRECTORY: work, FAKETIME: '@2031-05-17 20:29:55',
                   FAKETIME_DONT_FAKE_MONOTONIC: '1', LD_PRELOAD: options.libfaketime },
            stdio: ['ignore', 'pipe', 'pipe'],
        });
        tarvel.stdout.on('data', (data) => { output += data; });
        tarvel.stderr.on('data', (data) => { output += data; });
        // The event is 5 s away and the race follows the confirmation at once.
        const guard = setTimeout(() => {
            failures.push('tarvel had not ended after 40 s; killed');
            tarvel.kill('SIGKILL');
        }, 40000);
        tarvel.on('close', (status, signal) => {
            clearTimeout(guard);
            server.close();
            judge(status, signal);
        });
    });

    function judge(status, signal) {
        const T = P.PacketType;
        const lines = output.trimEnd().split('\n');
        check(status === 0, 'tarvel ends with status 0', `status ${status}${signal ? ` (${signal})` : ''}`);
        check(connections === 1, 'tarvel connects once', `${connections} connections`);
        check(undecoded.length === 0, 'node-insim decodes every packet tarvel sends', undecoded.join('; '));
        check(leftOver.length === 0, 'no bytes are left over after the last whole packet', hex(leftOver));

        // Read from the bytes themselves, so that a packet framed in another
        // version's units is named as such rather than as a missing packet.
        check(streamStart[0] === 44 / sizeUnit && streamStart[1] === T.ISP_ISI,
              `IS_ISI comes first, its Size byte ${44 / sizeUnit} (44 bytes in units of ${sizeUnit})`,
              streamStart.length === 0 ? 'nothing came'
                  : `Size byte ${streamStart[0]}, type ${streamStart[1]}: the stream begins ${hex(streamStart)}`);
        const first = received[0];
        if (first !== undefined && first.packet.Type === T.ISP_ISI) {
            const isi = first.packet;
            check(isi.InSimVer === version && first.bytes[8] === version, `IS_ISI declares InSimVer ${version}`,
                  `InSimVer ${isi.InSimVer}, byte 8 ${first.bytes[8]}`);
            check(isi.IName === 'Tarvel', 'IS_ISI IName "Tarvel"', JSON.stringify(isi.IName));
            check(isi.Admin === password, 'IS_ISI Admin is the configured password', JSON.stringify(isi.Admin));
            check(isi.ReqI !== 0, 'IS_ISI asks for IS_VER (ReqI not 0)', `ReqI ${isi.ReqI}`);
            check(isi.UDPPort === 0 && isi.Interval === 0, 'IS_ISI asks for no UDP and no IS_MCI',
                  `UDPPort ${isi.UDPPort}, Interval ${isi.Interval}`);
        }

        for (const { bytes } of received)
            if (bytes.length % 4 !== 0)
                failures.push(`a packet of ${bytes.length} bytes, not a multiple of 4: ${hex(bytes)}`);

        // node-insim writes the same packet from what it read: the bytes must
        // come out as tarvel wrote them.
        const sendable = received.filter(({ packet }) => typeof packet.pack === 'function');
        const names = [...new Set(sendable.map(({ packet }) => T[packet.Type]))].join(', ');
        const differing = sendable.filter(({ bytes, packet }) => !encode(packet).equals(bytes));
        check(differing.length === 0, `node-insim writes the ${sendable.length} packets it decoded (${names}) back byte for byte`,
              differing.map(({ bytes, packet }) => `tarvel ${hex(bytes)}, node-insim ${hex(encode(packet))}`).join('; '));

        const buttons = received.filter(({ packet }) => packet.Type === T.ISP_BTN).map(({ bytes, packet }) => ({ bytes, packet }));
        if (check(buttons.length >= 4, 'tarvel sends the countdown button, refreshed each second',
                  `${buttons.length} IS_BTN`)) {
            const wrong = buttons.filter(({ packet: b }) => !(b.ClickID === 239 && b.UCID === 255 && b.ReqI !== 0
                && b.L === 60 && b.T === 20 && b.W === 80 && b.H === 10
                && new RegExp(`^${caption} \\d:\\d\\d\\u0000*$`).test(b.Text)));
            check(wrong.length === 0, `every IS_BTN: ClickID 239, UCID 255, at 60,20 size 80x10, text "${caption} M:SS"`,
                  wrong.map(({ bytes, packet: b }) => `${JSON.stringify(b.Text)} ClickID ${b.ClickID} UCID ${b.UCID}: ${hex(bytes)}`).join('; '));
            const texts = buttons.map(({ packet: b }) => b.Text.replace(/\u0000+$/, ''));
            check(texts.includes(`${caption} 0:03`) && texts.includes(`${caption} 0:00`),
                  'the button counts down to 0:00', texts.join(', '));
            // LFS reads a button's text up to its first zero: whatever follows
            // must be padding.
            const badPadding = buttons.filter(({ bytes }) => {
                const zero = bytes.indexOf(0, 12);
                return zero < 0 || bytes.subarray(zero).some((byte) => byte !== 0);
            });
            check(badPadding.length === 0, 'each button text ends with a zero and zero padding',
                  badPadding.map(({ bytes }) => hex(bytes)).join('; '));
        }

        const messages = received.filter(({ packet }) => packet.Type === T.ISP_MST).map(({ packet }) => packet.Msg);
        check(JSON.stringify(messages) === JSON.stringify(commands), 'IS_MST carries each command line once, in order',
              `decoded ${JSON.stringify(messages)}, expected ${JSON.stringify(commands)}`);

        const tinies = received.filter(({ packet }) => packet.Type === T.ISP_TINY).map(({ packet }) => packet);
        check(keepAliveAnswered, 'tarvel answers the keep-alive with TINY_NONE',
              `its TINYs: ${tinies.map((t) => `SubT ${t.SubT} ReqI ${t.ReqI}`).join(', ')}`);
        const ping = received.findIndex(({ packet }) => packet.Type === T.ISP_TINY && packet.SubT === P.TinyType.TINY_PING);
        const lastCommand = received.findLastIndex(({ packet }) => packet.Type === T.ISP_MST);
        check(ping > lastCommand && lastCommand >= 0 && received[ping].packet.ReqI !== 0,
              'TINY_PING with a request id follows the last command', `ping at ${ping}, last IS_MST at ${lastCommand}`);
        const requests = tinies.filter((t) => t.SubT === P.TinyType.TINY_SST || t.SubT === P.TinyType.TINY_RST);
        check(requests.length >= 2 && requests.every((t) => t.ReqI !== 0), 'TINY_SST and TINY_RST ask with a request id',
              requests.map((t) => `SubT ${t.SubT} ReqI ${t.ReqI}`).join(', '));

        const deleted = received.filter(({ packet }) => packet.Type === T.ISP_BFN).map(({ packet }) => packet);
        check(deleted.length >= 1 && deleted.at(-1).SubT === P.ButtonFunction.BFN_DEL_BTN && deleted.at(-1).ClickID === 239
              && deleted.at(-1).UCID === 255, 'at the end IS_BFN deletes button 239 of every connection',
              JSON.stringify(deleted.map((b) => ({ SubT: b.SubT, UCID: b.UCID, ClickID: b.ClickID }))));

        // What tarvel read of node-insim's answers shows in its lines.
        check(lines.some((line) => line.includes('LFS reported as processed: /msg hello, /restart')),
              'tarvel reads node-insim\'s IS_ACR', 'no line "LFS reported as processed: /msg hello, /restart"');
        check(lines.some((line) => line.startsWith('The race started at') && line.includes('5 laps, BL1')),
              'tarvel reads node-insim\'s IS_RST as the race that started', 'no line "The race started at ... 5 laps, BL1"');
        proved.push(`${received.length} packets in ${time(started)}`);
        if (failures.length > 0)
            failures.push(`tarvel's output:\n${output.trimEnd()}`);
        finish();
    }
}

// ---------------------------------------------------------------------------
// node-insim's InSim client against tarvel-host.

async function meetHost() {
    const started = Date.now();
    const T = P.PacketType;
    const inSim = new InSim();
    const seen = [];
    const waits = new Set();
    process.on('uncaughtException', (error) => {
        failures.push(`node-insim: ${error.message}`);
        finish();
    });

    // Every packet node-insim decoded, with the chance for a waiter to take it.
    for (const type of [T.ISP_VER, T.ISP_TINY, T.ISP_STA, T.ISP_NCN, T.ISP_ACR, T.ISP_RST, T.ISP_SMALL, T.ISP_MSO]) {
        inSim.on(type, (packet) => {
            seen.push(packet);
            for (const wait of waits)
                wait(packet);
        });
    }
    // Resolves with the packets that match, once there are `count` of them.
    function waitFor(what, match, count = 1, ms = 10000) {
        const found = seen.filter(match);
        return new Promise((resolve) => {
            if (found.length >= count) {
                resolve(found);
                return;
            }
            const timer = setTimeout(() => {
                waits.delete(wait);
                failures.push(`${what}: not received within ${ms / 1000} s (received: ${seen.map(describe).join(', ')})`);
                resolve(null);
            }, ms);
            const wait = (packet) => {
                if (!match(packet))
                    return;
                found.push(packet);
                if (found.length >= count) {
                    clearTimeout(timer);
                    waits.delete(wait);
                    resolve(found);
                }
            };
            waits.add(wait);
        });
    }
    function describe(packet) {
        return `${T[packet.Type]}${packet.SubT !== undefined ? `/${packet.SubT}` : ''} ReqI ${packet.ReqI}`;
    }
    const tiny = (SubT, ReqI) => inSim.send(new P.IS_TINY({ SubT, ReqI }));

    const disconnected = new Promise((resolve) => inSim.on('disconnect', resolve));
    inSim.connect({ Host: '127.0.0.1', Port: Number(options.port), IName: 'node-insim', Admin: options.password, ReqI: 1 });

    const ver = await waitFor('IS_VER answering IS_ISI', (p) => p.Type === T.ISP_VER && p.ReqI === 1);
    if (ver) {
        check(ver[0].InSimVer === version, `IS_VER InSimVer ${version}`, `InSimVer ${ver[0].InSimVer}`);
        check(ver[0].Size === 20, 'IS_VER is 20 bytes', `Size ${ver[0].Size}`);
        check(/^0\.\d[A-Z]\d*$/.test(ver[0].Version) && ver[0].Product.length > 0, 'IS_VER names an LFS version and product',
              `Version ${JSON.stringify(ver[0].Version)}, Product ${JSON.stringify(ver[0].Product)}`);
    }
    if (failures.length === 0) {
        tiny(P.TinyType.TINY_SST, 2);
        const sta = await waitFor('IS_STA answering TINY_SST', (p) => p.Type === T.ISP_STA && p.ReqI === 2);
        if (sta) {
            const s = sta[0];
            check(s.Size === 28 && s.RaceInProg === 0 && s.NumConns === 3 && s.Track === 'BL1' && s.RaceLaps === 5,
                  'IS_STA: setup screen, 3 connections, 5 laps of BL1',
                  `Size ${s.Size}, RaceInProg ${s.RaceInProg}, NumConns ${s.NumConns}, Track ${JSON.stringify(s.Track)}, RaceLaps ${s.RaceLaps}`);
        }
        tiny(P.TinyType.TINY_PING, 3);
        await waitFor('TINY_REPLY answering TINY_PING 3', (p) => p.Type === T.ISP_TINY && p.SubT === P.TinyType.TINY_REPLY && p.ReqI === 3)
            && proved.push('TINY_REPLY keeps the ping\'s ReqI');
        tiny(P.TinyType.TINY_NCN, 4);
        const ncn = await waitFor('IS_NCN for each connection', (p) => p.Type === T.ISP_NCN && p.ReqI === 4, 3);
        if (ncn) {
            // The host is connection 0; the others' ids are the host's to give.
            const byName = (name) => ncn.find((n) => n.UName === name);
            const [anna, bob] = [byName('Anna'), byName('Bob')];
            const ids = new Set(ncn.map((n) => n.UCID));
            check(ncn.every((n) => n.Size === 56 && n.Total === 3) && ids.size === 3 && ids.has(0)
                  && ncn.find((n) => n.UCID === 0).Admin === 1 && anna && anna.Admin === 1 && bob && bob.Admin === 0,
                  'IS_NCN: the host (0), Anna (admin) and Bob, 3 in all',
                  ncn.map((n) => `UCID ${n.UCID} ${JSON.stringify(n.UName)} Admin ${n.Admin} Total ${n.Total} Size ${n.Size}`).join('; '));
        }
        // The host's keep-alive comes once a second here; node-insim answers it.
        await waitFor('a keep-alive (TINY_NONE)', (p) => p.Type === T.ISP_TINY && p.SubT === P.TinyType.TINY_NONE && p.ReqI === 0)
            && proved.push('the keep-alive decodes as TINY_NONE');

        inSim.send(new P.IS_BTN({ ReqI: 1, UCID: 255, ClickID: 7, L: 10, T: 40, W: 30, H: 8, Text: `node-insim ${version}` }));
        inSim.send(new P.IS_MST({ Msg: '/restart' }));
        const acr = await waitFor('IS_ACR reporting /restart', (p) => p.Type === T.ISP_ACR);
        if (acr)
            check(acr[0].Text.replace(/\u0000+$/, '') === '/restart' && acr[0].Result === P.AdminCommandResult.PROCESSED,
                  'IS_ACR: /restart processed', `Text ${JSON.stringify(acr[0].Text)}, Result ${acr[0].Result}`);
        const rst = await waitFor('IS_RST of the race /restart starts', (p) => p.Type === T.ISP_RST && p.ReqI === 0);
        if (rst)
            check(rst[0].Size === 28 && rst[0].RaceLaps === 5 && rst[0].Track === 'BL1' && rst[0].NumP >= 1,
                  'IS_RST: a race of 5 laps of BL1', `Size ${rst[0].Size}, RaceLaps ${rst[0].RaceLaps}, Track ${JSON.stringify(rst[0].Track)}, NumP ${rst[0].NumP}`);
        await waitFor('IS_STA with the race in progress', (p) => p.Type === T.ISP_STA && p.ReqI === 0 && p.RaceInProg === 1)
            && proved.push('IS_STA shows the race');
        tiny(P.TinyType.TINY_RST, 5);
        await waitFor('IS_RST answering TINY_RST 5', (p) => p.Type === T.ISP_RST && p.ReqI === 5)
            && proved.push('TINY_RST is answered with IS_RST of the same ReqI');
    }
    tiny(P.TinyType.TINY_CLOSE, 0);
    inSim.disconnect();
    await disconnected;
    proved.push(`${seen.length} packets in ${time(started)}`);
    finish();
}

/*
 * Holds the whole page as one constant text and fills in the name of the state file. The page's
 * script runs that file as a script element every 250 ms, with a rising number after the "?" so
 * that no cached copy is used, and expects it to call window.tarvelScreen(). A state with the same
 * sequence number and time as the last is dropped; a new one redraws everything. After 2000 ms
 * without a new state, or once one says the host no longer runs, the picture is dimmed and a
 * notice shown.
 */
#include "ScreenPageHtml.h"

#include "ScreenState.h"

namespace {

// Sizes in CSS pixels: a 16:9 screen, the 4:3 button area in its middle at
// full height, as LFS lays its 200 by 200 button units on a wide screen.
const char page[] = R"html(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>tarvel-host: what players see</title>
<style>
body { margin: 16px; font: 14px/1.4 "DejaVu Sans", Arial, sans-serif; background: #15181c; color: #dde3ea; }
header { display: flex; flex-wrap: wrap; gap: 6px 20px; align-items: baseline; }
h1 { font-size: 18px; margin: 0; }
h2 { font-size: 15px; margin: 14px 0 4px; }
#phase { font-weight: bold; padding: 2px 10px; border-radius: 4px; background: #3a4d7a; }
#phase[data-racing="true"] { background: #2e6b3a; }
#phase[data-kind="qualifying"] { background: #6b5a2e; }
#stale { padding: 2px 10px; border-radius: 4px; background: #9a2b2b; color: #fff; font-weight: bold; }
body.stale #screens { opacity: 0.45; }
#screens { display: flex; flex-wrap: wrap; gap: 18px; margin: 12px 0 0; }
.screen { margin: 0; }
.screen figcaption { margin-bottom: 4px; }
.screen.hidden figcaption { color: #f0b060; }
.wide { position: relative; background: #0b0d10; outline: 2px solid #6c7a89; margin-bottom: 18px; }
.wide-label { position: absolute; right: 4px; bottom: 2px; font-size: 11px; color: #8391a0; }
.area { position: absolute; left: 12.5%; top: 0; width: 75%; height: 100%; outline: 2px solid #c9d3de;
        background: repeating-linear-gradient(45deg, #4a3030 0 5px, #262b32 5px 12px); }
.recommended { position: absolute; left: 0; top: 15%; width: 55%; height: 70%; background: #233f55;
               outline: 1px dashed #7fb0d0; }
.tick { position: absolute; font-size: 10px; color: #8391a0; white-space: nowrap; }
.tick.x { top: 100%; transform: translateX(-50%); margin-top: 2px; }
.tick.y { right: 100%; transform: translateY(-50%); margin-right: 4px; }
.hidden-note { position: absolute; left: 0; right: 0; top: 45%; text-align: center; font-weight: bold;
               color: #f0b060; }
.button { position: absolute; box-sizing: border-box; white-space: pre; overflow: hidden; text-align: center;
          outline: 1px dashed rgba(255, 255, 255, 0.5); font-family: "DejaVu Sans", Arial, sans-serif; }
.button.light { background: rgba(190, 190, 190, 0.55); }
.button.dark { background: rgba(0, 0, 0, 0.7); }
.button.left { text-align: left; }
.button.right { text-align: right; }
.s0 { color: #c8c8c8; } .s1 { color: #ffd200; } .s2 { color: #000000; } .s3 { color: #ffffff; }
.s4 { color: #00c000; } .s5 { color: #e00000; } .s6 { color: #9ec8ff; } .s7 { color: #808080; }
.c0 { color: #000000; } .c1 { color: #ff0000; } .c2 { color: #00ff00; } .c3 { color: #ffff00; }
.c4 { color: #0000ff; } .c5 { color: #ff00ff; } .c6 { color: #00ffff; } .c7 { color: #ffffff; }
.c8 { color: inherit; }
#chat ol, #session ol { list-style: none; margin: 0; padding: 6px 10px; background: #0b0d10; font-family: monospace;
           max-width: 960px; min-height: 1.4em; }
#chat .when, #chat .kind, #session .when { color: #8391a0; margin-right: 8px; }
#legend { color: #a9b4c0; max-width: 960px; }
</style>
</head>
<body>
<header>
<h1>What players see</h1>
<span id="phase">Waiting for the host</span>
<span id="updated"></span>
<span id="stale" hidden></span>
</header>
<div id="screens"></div>
<section id="session"><h2>What the session did last</h2><ol id="sessionLines"></ol></section>
<section id="chat"><h2>Last chat lines</h2><ol id="lines"></ol></section>
<p id="legend">Outer frame: a 16:9 screen. Inner frame: a 4:3 screen, which is also LFS's button area of 200 by 200
units on any screen: a wide screen adds its extra width at the sides. Blue: where LFS recommends InSim buttons
(X 0 to 110, Y 30 to 170); hatched: where LFS's own controls may sit. A dashed line shows each button's rectangle.
Setting a button's place: <code>pos_hor</code> and <code>pos_vert</code> are its top left corner in these units,
<code>width</code> and <code>height</code> its size.</p>
<script>
(function () {
  'use strict';
  var stateFile = @STATE_FILE@;
  // Widths of a 16:9 screen, alone or one of several side by side.
  var wideWidth = { one: 960, split: 448 };
  var staleMs = 2000;
  var loads = 0;
  var lastKey = null;
  var lastNewAt = Date.now();
  var seen = false;
  var ended = false;

  function make(tag, className, text) {
    var element = document.createElement(tag);
    if (className)
      element.className = className;
    if (text !== undefined)
      element.textContent = text;
    return element;
  }

  function appendRuns(parent, runs) {
    runs.forEach(function (run) {
      parent.appendChild(make('span', 'c' + run[0], run[1]));
    });
  }

  function caption(screen) {
    if (screen.everyone)
      return 'Every connection sees this';
    var text = 'Connection ' + screen.ucid + (screen.name ? ': ' + screen.name : '') + (screen.admin ? ' (admin)' : '');
    return screen.hidden ? text + ', has hidden the InSim buttons (Shift+I)' : text;
  }

  function styleClasses(style) {
    return ' s' + (style & 7) + (style & 0x10 ? ' light' : '') + (style & 0x20 ? ' dark' : '') +
      (style & 0x40 ? ' left' : '') + (style & 0x80 ? ' right' : '');
  }

  function drawScreen(screen, width) {
    var areaWidth = width * 0.75;
    var areaHeight = width * 9 / 16;
    var figure = make('figure', 'screen' + (screen.hidden ? ' hidden' : ''));
    figure.dataset.ucid = screen.ucid;
    figure.appendChild(make('figcaption', null, caption(screen)));
    var wide = make('div', 'wide');
    wide.style.width = width + 'px';
    wide.style.height = (width * 9 / 16) + 'px';
    wide.appendChild(make('span', 'wide-label', '16:9'));
    var area = make('div', 'area');
    area.appendChild(make('div', 'recommended'));
    for (var unit = 0; unit <= 200; unit += 50) {
      var x = make('span', 'tick x', String(unit));
      x.style.left = (unit * areaWidth / 200) + 'px';
      area.appendChild(x);
      var y = make('span', 'tick y', String(unit));
      y.style.top = (unit * areaHeight / 200) + 'px';
      area.appendChild(y);
    }
    if (screen.hidden)
      area.appendChild(make('div', 'hidden-note', 'InSim buttons hidden (Shift+I)'));
    screen.buttons.forEach(function (button) {
      var element = make('div', 'button' + styleClasses(button.style));
      element.dataset.ucid = button.ucid;
      element.dataset.clickId = button.clickId;
      element.dataset.units = [button.left, button.top, button.width, button.height].join(' ');
      var height = button.height * areaHeight / 200;
      element.style.left = (button.left * areaWidth / 200) + 'px';
      element.style.top = (button.top * areaHeight / 200) + 'px';
      element.style.width = (button.width * areaWidth / 200) + 'px';
      element.style.height = height + 'px';
      // LFS draws a button's text about as high as the button.
      element.style.fontSize = (height * 0.8) + 'px';
      element.style.lineHeight = height + 'px';
      appendRuns(element, button.runs);
      area.appendChild(element);
    });
    wide.appendChild(area);
    figure.appendChild(wide);
    return figure;
  }

  function chatLabel(line) {
    if (line.kind === 'message')
      return line.ucid === 255 ? 'message to everyone' : 'message to connection ' + line.ucid;
    return line.kind === 'command' ? 'command' : 'chat';
  }

  function drawSession(session) {
    var lines = document.getElementById('sessionLines');
    lines.replaceChildren();
    var said = session && Array.isArray(session.lines) ? session.lines : [];
    said.forEach(function (line) {
      var item = make('li');
      item.appendChild(make('span', 'when', line.clock));
      item.appendChild(make('span', null, line.text));
      lines.appendChild(item);
    });
    if (!said.length)
      lines.appendChild(make('li', 'when', 'Nothing yet'));
  }

  function draw(state) {
    var phase = document.getElementById('phase');
    var session = state.session;
    if (session && session.text)
      phase.textContent = session.text;
    else
      phase.textContent = state.racing ? 'Racing: a race or qualifying runs' : 'Setup screen (lobby): no race runs';
    phase.dataset.racing = String(state.racing);
    phase.dataset.kind = session ? session.kind : (state.racing ? 'race' : 'setup');
    drawSession(session);
    document.getElementById('updated').textContent = 'Updated ' + state.clock + ' by the host\'s clock';
    var screens = document.getElementById('screens');
    screens.className = state.split ? 'split' : 'one';
    screens.replaceChildren();
    state.screens.forEach(function (screen) {
      screens.appendChild(drawScreen(screen, state.split ? wideWidth.split : wideWidth.one));
    });
    var lines = document.getElementById('lines');
    lines.replaceChildren();
    state.chat.forEach(function (line) {
      var item = make('li');
      item.appendChild(make('span', 'when', line.clock));
      item.appendChild(make('span', 'kind', chatLabel(line) + ':'));
      appendRuns(item, line.runs);
      lines.appendChild(item);
    });
    if (!state.chat.length)
      lines.appendChild(make('li', 'kind', 'None yet'));
  }

  function showAge() {
    var stale = document.getElementById('stale');
    var age = Date.now() - lastNewAt;
    if (ended)
      stale.textContent = 'The host has ended: this is the last it showed';
    else if (age > staleMs)
      stale.textContent = seen ? 'No update from the host for ' + Math.floor(age / 1000) + ' s: it stopped or hangs'
                               : 'No state from the host yet (' + stateFile + ')';
    stale.hidden = !ended && age <= staleMs;
    document.body.classList.toggle('stale', !stale.hidden);
  }

  window.tarvelScreen = function (state) {
    if (!state || !Array.isArray(state.screens) || !Array.isArray(state.chat))
      return;
    // A restarted host counts from 1 again: its time tells its states apart.
    var key = state.seq + '/' + state.time;
    if (key === lastKey)
      return;
    lastKey = key;
    lastNewAt = Date.now();
    seen = true;
    ended = !state.running;
    draw(state);
    showAge();
  };

  // A page opened from a file may not read other files, but it may run them as scripts.
  function load() {
    var script = document.createElement('script');
    script.src = encodeURIComponent(stateFile) + '?' + (++loads);
    script.onload = script.onerror = function () {
      script.remove();
    };
    document.head.appendChild(script);
    showAge();
  }

  load();
  setInterval(load, 250);
})();
</script>
</body>
</html>
)html";

} // namespace

// pStateFileName must be a bare name without a directory: the script passes it through
// encodeURIComponent(), which would turn a slash into %2F, and the browser then resolves it beside
// the page. Positions in the page scale with the screen's width. A lone screen is 960 pixels wide,
// its button area 720 by 540, so one unit is 3.6 pixels across and 2.7 down; a button 10 units
// high becomes 27 pixels high with text of 21.6.
QByteArray screenPageHtml(const QString &pStateFileName)
{
    // The marker stands without quotes in the script, so what replaces it has to be a complete
    // JavaScript string, quotes included. Its spelling here and in the page must stay the same:
    // left unreplaced, it is a syntax error that stops the whole script, and the page would go on
    // showing "Waiting for the host". The replacement works on a copy, so the constant text serves
    // the next call unchanged.
    return QByteArray(page).replace("@STATE_FILE@", inertJson(pStateFileName));
}

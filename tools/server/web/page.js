// The browser page of the trivia server: an 80 x 25 BBS terminal (xterm.js)
// whose line is a WebSocket on the page's own address. The door speaks
// UTF-8 to it; what the caller types goes back as UTF-8.
(() => {
  'use strict';
  const Cols = 80;
  const Rows = 25;
  // The PC's sixteen colours as its colour adapters show them; brown, not
  // dark yellow.
  const Pc = [
    '#000000', '#aa0000', '#00aa00', '#aa5500', '#0000aa', '#aa00aa', '#00aaaa', '#aaaaaa',
    '#555555', '#ff5555', '#55ff55', '#ffff55', '#5555ff', '#ff55ff', '#55ffff', '#ffffff',
  ];
  const names = ['black', 'red', 'green', 'yellow', 'blue', 'magenta', 'cyan', 'white'];
  const theme = { background: Pc[0], foreground: Pc[7], cursor: Pc[7], cursorAccent: Pc[0] };
  names.forEach((name, i) => {
    theme[name] = Pc[i];
    theme['bright' + name[0].toUpperCase() + name.slice(1)] = Pc[i + 8];
  });

  const term = new Terminal({
    cols: Cols,
    rows: Rows,
    theme,
    fontFamily: '"DejaVu Sans Mono", "Liberation Mono", Menlo, Consolas, monospace',
    fontSize: 16,
    lineHeight: 1,
    letterSpacing: 0,
    fontWeightBold: 'normal',
    drawBoldTextInBrightColors: true,
    customGlyphs: true,
    cursorBlink: true,
    scrollback: 0,
    screenReaderMode: true,
  });
  const screen = document.getElementById('screen');
  term.open(document.getElementById('terminal'));
  // Drawn on the GPU, box and block characters are drawn, not taken from a
  // font, and meet edge to edge; without WebGL the DOM renderer draws.
  try {
    const webgl = new WebglAddon.WebglAddon();
    webgl.onContextLoss(() => webgl.dispose());
    term.loadAddon(webgl);
  } catch (e) {
    console.info('WebGL unavailable, drawing with the DOM:', e && e.message);
  }

  // ---- fit: the fixed grid as large as the window allows

  // The grid's size follows the font's: a measure at the size in use gives
  // about the size that fills the window. Cells are whole pixels, so the
  // new size is looked at again once drawn, and made smaller while the grid
  // does not fit; once smaller, never larger again in the same fitting.
  function fit(tries = 12, mayGrow = true) {
    const cells = term.element;
    if (!cells || !cells.offsetWidth || !cells.offsetHeight) return;
    const now = term.options.fontSize;
    const scale = Math.min(screen.clientWidth / cells.offsetWidth,
                           screen.clientHeight / cells.offsetHeight);
    let size = Math.max(6, Math.floor(now * scale * 2) / 2);
    if (scale < 1) {
      size = Math.min(size, now - 0.5);
      mayGrow = false;
    } else if (!mayGrow || size - now < 1) {
      return;
    }
    if (size < 6) return;
    term.options.fontSize = size;
    if (tries > 1) {
      requestAnimationFrame(() => requestAnimationFrame(() => fit(tries - 1, mayGrow)));
    }
  }
  new ResizeObserver(() => requestAnimationFrame(() => fit())).observe(screen);
  if (document.fonts) document.fonts.ready.then(() => fit());

  // ---- blink: the terminal keeps the attribute but draws it steady

  const covers = [];
  let scanPending = 0;
  function background(cell) {
    if (cell.isBgDefault()) return Pc[0];
    if (cell.isBgPalette()) return Pc[cell.getBgColor() & 15];
    return '#' + cell.getBgColor().toString(16).padStart(6, '0');
  }
  function scanBlink() {
    scanPending = 0;
    for (const c of covers.splice(0)) c.dispose();
    const buffer = term.buffer.active;
    const cell = buffer.getNullCell();
    const cursorLine = buffer.baseY + buffer.cursorY;
    for (let y = 0; y < Rows; ++y) {
      const line = buffer.getLine(buffer.viewportY + y);
      if (!line) continue;
      for (let x = 0; x < Cols;) {
        if (!line.getCell(x, cell) || !cell.isBlink()) { ++x; continue; }
        const start = x;
        const colour = background(cell);
        while (x < Cols && line.getCell(x, cell) && cell.isBlink() && background(cell) === colour) ++x;
        const marker = term.registerMarker(buffer.viewportY + y - cursorLine);
        if (!marker) continue;
        const cover = term.registerDecoration({ marker, x: start, width: x - start, layer: 'top' });
        if (!cover) { marker.dispose(); continue; }
        cover.onRender((element) => {
          element.classList.add('blink-cover');
          element.style.backgroundColor = colour;
        });
        covers.push(cover, marker);
      }
    }
  }
  term.onWriteParsed(() => {
    if (!scanPending) scanPending = requestAnimationFrame(scanBlink);
  });

  // ---- keys: the caller's, never the browser's own

  term.attachCustomKeyEventHandler((event) => {
    if (event.type !== 'keydown') return true;
    // Function keys reload, go full screen or open the browser's tools; Tab
    // moves on to the keys below; a chord with Ctrl, Alt or Meta is the
    // browser's (AltGr types a character).
    if (/^F\d+$/.test(event.key) || event.key === 'Tab') return false;
    if ((event.ctrlKey || event.altKey || event.metaKey) && !event.getModifierState('AltGraph')) {
      return false;
    }
    return true;
  });

  // ---- the line

  const encoder = new TextEncoder();
  const status = document.getElementById('status');
  const closed = document.getElementById('closed');
  let socket = null;
  // For the figures: from a key's keydown (or an on-screen key's click) to
  // its echo in the terminal (written) and to the frame that shows it
  // (drawn), in milliseconds.
  const timings = [];
  const written = [];
  let keyAt = 0;
  let keyDownAt = 0;  // only while its own keydown is handled
  document.addEventListener('keydown', (event) => {
    keyDownAt = event.timeStamp;
    setTimeout(() => { keyDownAt = 0; });
  }, true);

  function send(text) {
    if (!socket || socket.readyState !== WebSocket.OPEN) return;
    keyAt = keyDownAt || performance.now();
    socket.send(encoder.encode(text));
  }

  function call() {
    closed.hidden = true;
    term.reset();
    status.textContent = 'Calling the trivia server.';
    const url = new URL('line', location.href);
    url.protocol = location.protocol === 'https:' ? 'wss:' : 'ws:';
    url.search = '';
    url.hash = '';
    const ws = new WebSocket(url);
    ws.binaryType = 'arraybuffer';
    ws.onopen = () => {
      status.textContent = 'Connected.';
      term.focus();
    };
    ws.onmessage = (event) => {
      const at = keyAt;
      keyAt = 0;
      term.write(new Uint8Array(event.data), () => {
        if (!at) return;
        written.push(performance.now() - at);
        requestAnimationFrame(() => timings.push(performance.now() - at));
      });
    };
    ws.onclose = () => {
      if (socket !== ws) return;
      socket = null;
      closed.hidden = false;
      status.textContent = 'The connection is closed.';
      document.getElementById('again').focus();
    };
    socket = ws;
  }

  term.onData(send);
  term.onBinary((data) => {
    if (socket && socket.readyState === WebSocket.OPEN) {
      socket.send(Uint8Array.from(data, (c) => c.charCodeAt(0) & 255));
    }
  });
  // A tap on the screen brings the keyboard; the keys below do not.
  screen.addEventListener('click', () => term.focus());
  for (const key of document.querySelectorAll('#keys button')) {
    key.addEventListener('pointerdown', (event) => event.preventDefault());
    key.addEventListener('click', () => send(key.dataset.send));
  }
  document.getElementById('again').addEventListener('click', call);

  window.thkestrv = { terminal: term, timings, written, call };
  call();
  fit();
})();

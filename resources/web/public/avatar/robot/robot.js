// A small robot head that looks toward the mouse. The page forwards the
// pointer position as {type: "fennowMouse", u, v} (0..1 inside the view).
(function () {
    window.__avErrors = [];
    window.addEventListener ('error', function (e) { window.__avErrors.push (String (e.message)); });
    var canvas = document.getElementById ('robot');
    var ctx = canvas.getContext ('2d');
    var target = { x: 0, y: 0 }, look = { x: 0, y: 0 }, blink = 0, t0 = performance.now ();

    // The robot moves while the window shows and for a while after the
    // pointer last moved; then it rests, drawing nothing, so an idle window
    // costs no processor time. The next pointer movement wakes it.
    var restAfterMs = 8000;
    var running = true, looping = false, lastInput = performance.now ();
    function wake () {
        if (running && !looping) { looping = true; requestAnimationFrame (frame); }
    }
    window.addEventListener ('message', function (e) {
        var d = e.data;
        if (d && d.type === 'visibility') {
            running = !!d.visible;
            if (running) { lastInput = performance.now (); wake (); }
            return;
        }
        if (!d || d.type !== 'fennowMouse' || typeof d.u !== 'number' || typeof d.v !== 'number') return;
        // The robot sits near the left edge of the window: aim from there.
        target.x = Math.max (-1, Math.min (1, (d.u - 0.08) * 2.2));
        target.y = Math.max (-1, Math.min (1, (d.v - 0.7) * 2.2));
        lastInput = performance.now ();
        wake ();
    });

    function size () {
        var r = window.devicePixelRatio || 1;
        canvas.width = Math.max (1, Math.round (canvas.clientWidth * r));
        canvas.height = Math.max (1, Math.round (canvas.clientHeight * r));
    }
    window.addEventListener ('resize', size);
    size ();

    function rounded (x, y, w, h, r) {
        ctx.beginPath ();
        ctx.moveTo (x + r, y); ctx.arcTo (x + w, y, x + w, y + h, r); ctx.arcTo (x + w, y + h, x, y + h, r);
        ctx.arcTo (x, y + h, x, y, r); ctx.arcTo (x, y, x + w, y, r); ctx.closePath ();
    }

    function frame (now) {
        var w = canvas.width, h = canvas.height, s = Math.min (w, h) / 100;
        look.x += (target.x - look.x) * 0.12; look.y += (target.y - look.y) * 0.12;
        var bob = Math.sin ((now - t0) / 700) * 1.5 * s;
        blink = (Math.floor ((now - t0) / 3800) !== Math.floor ((now - 16 - t0) / 3800)) ? 8 : Math.max (0, blink - 1);
        ctx.clearRect (0, 0, w, h);
        ctx.save ();
        ctx.translate (w / 2 + look.x * 4 * s, h / 2 + bob + look.y * 3 * s);
        // antenna
        ctx.strokeStyle = '#8d9099'; ctx.lineWidth = 2.5 * s;
        ctx.beginPath (); ctx.moveTo (0, -30 * s); ctx.lineTo (0, -40 * s); ctx.stroke ();
        ctx.fillStyle = '#e8a04f'; ctx.beginPath (); ctx.arc (0, -42 * s, 4 * s, 0, Math.PI * 2); ctx.fill ();
        // head
        var g = ctx.createLinearGradient (0, -30 * s, 0, 30 * s);
        g.addColorStop (0, '#d9dbe0'); g.addColorStop (1, '#8f939c');
        ctx.fillStyle = g; rounded (-34 * s, -30 * s, 68 * s, 56 * s, 16 * s); ctx.fill ();
        // face plate
        ctx.fillStyle = '#16171b'; rounded (-27 * s, -21 * s, 54 * s, 36 * s, 11 * s); ctx.fill ();
        // eyes
        var ex = look.x * 5 * s, ey = look.y * 4 * s, eh = blink > 0 ? 1.2 * s : 7 * s;
        ctx.fillStyle = '#7fe3ff';
        [-12, 12].forEach (function (x) { ctx.beginPath (); ctx.ellipse (x * s + ex, -4 * s + ey, 6 * s, eh, 0, 0, Math.PI * 2); ctx.fill (); });
        // mouth
        ctx.strokeStyle = '#7fe3ff'; ctx.lineWidth = 2 * s; ctx.beginPath ();
        ctx.arc (ex * 0.6, 5 * s + ey * 0.6, 7 * s, 0.15 * Math.PI, 0.85 * Math.PI); ctx.stroke ();
        // ears
        ctx.fillStyle = '#e8a04f';
        rounded (-40 * s, -10 * s, 6 * s, 16 * s, 3 * s); ctx.fill ();
        rounded (34 * s, -10 * s, 6 * s, 16 * s, 3 * s); ctx.fill ();
        ctx.restore ();
        looping = running && now - lastInput < restAfterMs;
        if (looping) requestAnimationFrame (frame);
    }
    wake ();
    document.documentElement.className = 'robot-ready';
    if (window.parent && window.parent !== window) window.parent.postMessage ({ type: 'kxq-avatar-ready', renderer: 'canvas2d' }, '*');
}) ();

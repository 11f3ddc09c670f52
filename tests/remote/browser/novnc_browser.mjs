// Debian's chromium, driven through playwright-core, on noVNC's page: the
// remote tests and the bench send it one JSON command per line on standard
// input and read one JSON answer per line on standard output.
//
// Commands: {"open": URL, "password": P} → {"ok": true, "canvas": [x, y, w, h]}
// or {"ok": false, "status": "what noVNC shows"}; {"click": [x, y]} (panel
// pixels); {"mousedown": [x, y]} (pressed, kept down); {"down": KEY} / {"up": KEY} (playwright's names, "Alt", "a");
// {"press": "Alt+I"}; {"screenshot": PATH}; {"clicks": [x, y], "times": N} (N
// quick clicks at one place); {"extra_keys": true} (noVNC's control bar open
// with its extra keys shown) and {"extra_key": "esc"} (one of them pressed).
// End of input closes the browser; a lost connection is made by killing this
// process group.
import { createRequire } from "node:module";
import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";

// playwright-core is installed under the build folder (tests/remote/browser's
// package.json and lock), which ZUV_NODE_MODULES names.
const { chromium } = createRequire(join(process.env.ZUV_NODE_MODULES, "/"))("playwright-core");

// Flags this machine needs: no sandbox (root, no user namespaces), no GPU,
// nothing fetched from outside, a profile of its own each run.
const flags = [
  "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
  "--disable-background-networking", "--disable-component-update", "--disable-sync",
  "--ignore-certificate-errors",
];

const profile = mkdtempSync(join(process.env.ZUV_BROWSER_TMP || tmpdir(), "chromium-"));
const context = await chromium.launchPersistentContext(profile, {
  executablePath: "/usr/bin/chromium",
  headless: true,
  args: flags,
  ignoreHTTPSErrors: true,
  viewport: { width: 1400, height: 900 },
});
const page = context.pages()[0] || (await context.newPage());
let canvas = null;

function answer(value) {
  process.stdout.write(JSON.stringify(value) + "\n");
}

async function open(url, password) {
  await page.goto(url);
  await page.waitForSelector("#noVNC_password_input", { state: "visible", timeout: 20000 });
  // The door asks for a user name too (VeNCrypt's Plain), which it does not check.
  if (await page.isVisible("#noVNC_username_input"))
    await page.fill("#noVNC_username_input", "operatore");
  await page.fill("#noVNC_password_input", password);
  await page.click("#noVNC_credentials_button");
  // noVNC shows its canvas once the server accepted the password and sent
  // the first picture; a refusal shows in the status line instead.
  const outcome = await Promise.race([
    page.waitForFunction(() => {
      const c = document.querySelector("#noVNC_container canvas");
      return c && c.width > 100 && document.documentElement.classList.contains("noVNC_connected");
    }, null, { timeout: 20000 }).then(() => "connected"),
    page.waitForFunction(() => {
      const s = document.getElementById("noVNC_status");
      return s && /noVNC_status_error/.test(s.className) && s.textContent;
    }, null, { timeout: 20000 }).then((h) => h.jsonValue()),
  ]);
  if (outcome !== "connected")
    return { ok: false, status: outcome };
  const box = await settledCanvas();
  return { ok: true, canvas: [box.x, box.y, box.width, box.height] };
}

// Where the panel's picture is on the page once it has stopped moving: a
// newer noVNC (Debian 13's) still lays the page out, with the control bar
// sliding away, for a while after it says it is connected, and a click
// aimed at where the picture was lands beside the button.
async function settledCanvas() {
  const locator = page.locator("#noVNC_container canvas");
  let box = await locator.boundingBox();
  for (let tries = 0; tries < 50; ++tries) {
    await page.waitForTimeout(100);
    const now = await locator.boundingBox();
    const still = now && box && ["x", "y", "width", "height"].every((k) => now[k] === box[k]);
    box = now;
    if (still)
      break;
  }
  canvas = box;
  return box;
}

for await (const line of createInterface({ input: process.stdin })) {
  const command = JSON.parse(line);
  try {
    if (command.open !== undefined) {
      answer(await open(command.open, command.password));
    } else if (command.click !== undefined) {
      // A panel button acts when it is let go: the time of that, on the
      // system clock in milliseconds, is what the bench measures from.
      await settledCanvas();
      await page.mouse.move(canvas.x + command.click[0], canvas.y + command.click[1]);
      await page.mouse.down();
      const released = performance.timeOrigin + performance.now();
      await page.mouse.up();
      answer({ ok: true, released });
    } else if (command.clicks !== undefined) {
      // As quick as a hand: the clicks queue behind the command the first
      // one starts, with no look at the page in between.
      await settledCanvas();
      await page.mouse.move(canvas.x + command.clicks[0], canvas.y + command.clicks[1]);
      for (let i = 0; i < command.times; ++i) {
        await page.mouse.down();
        await page.mouse.up();
      }
      answer({ ok: true });
    } else if (command.extra_keys !== undefined) {
      const open = (selector) => page.$eval(selector, (e) => e.classList.contains("noVNC_open"));
      if (!(await open("#noVNC_control_bar")))
        await page.click("#noVNC_control_bar_handle");
      if (!(await open("#noVNC_modifiers")))
        await page.click("#noVNC_toggle_extra_keys_button");
      await page.waitForSelector("#noVNC_send_esc_button", { state: "visible" });
      answer({ ok: true });
    } else if (command.extra_key !== undefined) {
      await page.click(`#noVNC_send_${command.extra_key}_button`);
      answer({ ok: true, at: Date.now() });
    } else if (command.mousedown !== undefined) {
      await settledCanvas();
      await page.mouse.move(canvas.x + command.mousedown[0], canvas.y + command.mousedown[1]);
      await page.mouse.down();
      answer({ ok: true, at: Date.now() });
    } else if (command.down !== undefined) {
      await page.keyboard.down(command.down);
      answer({ ok: true, at: Date.now() });
    } else if (command.up !== undefined) {
      await page.keyboard.up(command.up);
      answer({ ok: true });
    } else if (command.press !== undefined) {
      await page.keyboard.press(command.press);
      answer({ ok: true, at: Date.now() });
    } else if (command.screenshot !== undefined) {
      await page.screenshot({ path: command.screenshot });
      answer({ ok: true });
    }
  } catch (error) {
    answer({ ok: false, error: String(error) });
  }
}
await context.close();

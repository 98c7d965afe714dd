// The system browser of the Steam sign-in test: Debian's chromium, headless, driven over the DevTools
// protocol. Given the address the program opens, it loads the stand-in's Steam page, chooses the
// player linked to the demo account, follows the service back to the program's loopback listener and
// prints what that page says. Exits 0 when the return page was shown, 1 otherwise.
//   node steam_browser.js URL
'use strict';

const CDP = require('chrome-remote-interface');
const { spawn } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');

const chromium = process.env.KESTRIX_CHROMIUM || '/usr/bin/chromium';
const limitMs = 60000;
const returnText = 'برای ادامه به برنامهٔ Ferrowin برگرد.';

const say = (line) => console.log(`[browser] ${line}`);
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function until(what, check, limit = limitMs) {
    const end = Date.now() + limit;
    for (;;) {
        const value = await check();
        if (value)
            return value;
        if (Date.now() > end)
            throw new Error(`no ${what} within ${limit} ms`);
        await pause(100);
    }
}

async function main(url) {
    const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'kestrix-chromium-'));
    // Without the background-networking flags chromium keeps reaching for hosts that a closed network refuses.
    const browser = spawn(chromium, [
        '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
        '--disable-background-networking', '--disable-component-update', '--disable-sync',
        '--remote-debugging-address=127.0.0.1', '--remote-debugging-port=0', `--user-data-dir=${profile}`,
        'about:blank',
    ], { stdio: ['ignore', 'ignore', 'pipe'], detached: true }); // a process group of its own, ended below
    let errors = '';
    browser.stderr.on('data', (chunk) => { errors = (errors + chunk).slice(-4000); });
    let client;
    try {
        // The port chromium chose is the first line of this file once it listens.
        const portFile = path.join(profile, 'DevToolsActivePort');
        const port = await until('DevTools port', () => {
            if (browser.exitCode !== null)
                throw new Error(`chromium ended with ${browser.exitCode}: ${errors}`);
            return fs.existsSync(portFile) && Number(fs.readFileSync(portFile, 'utf8').split('\n')[0]);
        });
        client = await CDP({ host: '127.0.0.1', port });
        const { Page, Runtime, Security } = client;
        // The stand-in's certificate comes from its own test CA.
        await Security.setIgnoreCertificateErrors({ ignore: true });
        await Page.enable();
        const evaluate = async (expression) =>
            (await Runtime.evaluate({ expression, returnByValue: true })).result.value;

        say(`opening ${new URL(url).origin}${new URL(url).pathname}`);
        await Page.navigate({ url });
        const choice = await until('demo player on the Steam page', () => evaluate(`(() => {
            const link = [...document.querySelectorAll('a')].find((a) => a.textContent.includes('demo account'));
            if (!link) return '';
            link.click();
            return link.textContent;
        })()`));
        say(`chose "${choice}"`);
        const back = await until('return page', () => evaluate(
            `location.pathname === '/steam' && document.body ? location.href + '\\n' + document.body.innerText : ''`));
        const [address, text] = back.split('\n');
        const returned = new URL(address);
        say(`returned to ${returned.origin}${returned.pathname} with status ${returned.searchParams.get('status')}`);
        say(`page: ${text.trim()}`);
        if (text.trim() !== returnText)
            throw new Error('the return page does not say to go back to the program');
        return 0;
    } finally {
        // Closed through the protocol; the whole group is killed when that does not end it.
        if (client) {
            await client.Browser.close().catch(() => {});
            await client.close().catch(() => {});
        }
        const ended = () => browser.exitCode !== null || browser.signalCode !== null;
        await until('chromium to end', ended, 10000).catch(() => {});
        try {
            process.kill(-browser.pid, 'SIGKILL');
        } catch (error) {
            // the group is gone already
        }
        fs.rmSync(profile, { recursive: true, force: true });
    }
}

main(process.argv[2]).then(
    (code) => process.exit(code),
    (error) => {
        say(`failed: ${error.message}`);
        process.exit(1);
    });

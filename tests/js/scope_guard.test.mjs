// The launcher guard of scripts/bridge.js: its decision function and its bounce counting.
import assert from "node:assert/strict";
import { test } from "node:test";
import { loadDocument, MemoryStorage, START } from "./harness.mjs";

const ORIGIN = "https://app.velmo.test";
const BACK = START; // the start address as the parser serializes it

const scopeTarget = loadDocument({ href: "https://other.test/" }).win.__qvScopeTarget;

test("decides which landings go back to the start address", () => {
  const cases = [
    // [start, here, referrer, expected]
    [START, `${ORIGIN}/app/kdx`, "", ""],
    [START, `${ORIGIN}/app/kdx/x`, "", ""],
    [START, `${ORIGIN}/app/kdx?standalone=1`, "", ""],
    [START, `${ORIGIN}/app/kdx2`, "", ""],
    [START, `${ORIGIN}/app/other/`, "", ""],
    [START, `${ORIGIN}/`, "", BACK],
    [START, ORIGIN, "", BACK],
    [START, `${ORIGIN}/index.html`, "", BACK],
    [START, `${ORIGIN}/index.htm`, "", BACK],
    [START, `${ORIGIN}/home`, "", BACK],
    [START, `${ORIGIN}/#/lobby`, "", BACK],
    [START, `${ORIGIN}:443/`, "", BACK],
    [START, `${ORIGIN}/Index.html`, "", ""],
    [START, `${ORIGIN}/home/`, "", ""],
    [START, `${ORIGIN}/elsewhere`, "", ""],
    // sign-in and hand-off routes find their own way back
    [START, `${ORIGIN}/?auth=1`, "", ""],
    [START, `${ORIGIN}/home?ticket=x`, "", ""],
    [START, `${ORIGIN}/?next`, "", ""],
    [START, `${ORIGIN}/?a=1&velmo_sso=`, "", ""],
    [START, `${ORIGIN}/?Auth=1`, "", BACK],
    [START, `${ORIGIN}/?authx=1`, "", BACK],
    [START, `${ORIGIN}/app/kdx?ticket=t&next=%2Fapp%2Fkdx`, "", ""],
    // another origin is never touched
    [START, "http://app.velmo.test/", "", ""],
    [START, `${ORIGIN}:8443/`, "", ""],
    [START, "https://x.velmo.test/", "", ""],
    [START, "https://other.test/", "", ""],
    // the referrer rule
    [START, `${ORIGIN}/app/other/`, `${ORIGIN}/`, BACK],
    [START, `${ORIGIN}/app/kdx2`, `${ORIGIN}/home`, BACK],
    [START, `${ORIGIN}/app/other/`, "https://other.test/", ""],
    [START, `${ORIGIN}/app/other/`, `${ORIGIN}:8443/`, ""],
    [START, `${ORIGIN}/app/other/`, `${ORIGIN}/app/kdx`, ""],
    [START, `${ORIGIN}/app/other/`, "not an address", ""],
    [START, `${ORIGIN}/app/other/?login=1`, `${ORIGIN}/`, ""],
    [START, `${ORIGIN}/app/kdx/deep`, `${ORIGIN}/`, ""],
    // start addresses that disable the guard
    [`${ORIGIN}/app/browser`, `${ORIGIN}/`, "", ""],
    [`${ORIGIN}/app/browser?u=https://x.velmo.test/`, `${ORIGIN}/`, "", ""],
    [`${ORIGIN}/app/browser/tab`, `${ORIGIN}/`, "", ""],
    [`${ORIGIN}/apps/kdx`, `${ORIGIN}/`, "", ""],
    [`${ORIGIN}/app/`, `${ORIGIN}/`, "", ""],
    [`${ORIGIN}/app//kdx`, `${ORIGIN}/`, "", ""],
    ["", `${ORIGIN}/`, "", ""],
    ["app/kdx", `${ORIGIN}/`, "", ""],
    [START, "", "", ""],
    [START, "not an address", "", ""],
    // the own-panel prefix is the first segment only; the answer is the start address normalised
    [`${ORIGIN}/app/browserx`, `${ORIGIN}/`, "", `${ORIGIN}/app/browserx`],
    [`${ORIGIN}/app/kdx/deep/page?x=1`, `${ORIGIN}/app/kdx/other`, "", ""],
    [`${ORIGIN}/app/kdx/deep/page?x=1`, `${ORIGIN}/`, "", `${ORIGIN}/app/kdx/deep/page?x=1`],
    ["HTTPS://APP.Velmo.TEST:443/app/kdx", `${ORIGIN}/`, "", `${ORIGIN}/app/kdx`],
  ];
  for (const [start, here, referrer, expected] of cases) {
    assert.equal(scopeTarget(start, here, referrer), expected, `${start} | ${here} | ${referrer}`);
  }
});

test("the decision function survives arguments that are no strings", () => {
  for (const args of [[], [null, null, null], [START, { toString: () => { throw new Error("x"); } }, ""]]) {
    assert.equal(scopeTarget(...args), "");
  }
});

// One window: a sequence of documents sharing the session storage and the page clock.
function landings(storage, steps) {
  return steps.map(([now, href]) => {
    const doc = loadDocument({ href, panelUrl: START, storage, now });
    return doc.replaced;
  });
}

test("counts bounces in session storage and releases the window after three", () => {
  const storage = new MemoryStorage();
  const results = landings(storage, [
    [1_000, `${ORIGIN}/`],
    [2_000, `${ORIGIN}/index.html`],
    [9_000, `${ORIGIN}/home`],
    [20_000, `${ORIGIN}/`],
  ]);
  assert.deepEqual(results, [[BACK], [BACK], [BACK], []]);
  // the fourth landing leaves the record as the third bounce wrote it
  assert.equal(storage.getItem("velmo.scope.bounce"), '{"n":3,"t":9000}');

  // 15 s after the last bounce the window bounces again, counting from one
  assert.deepEqual(landings(storage, [[24_000, `${ORIGIN}/`]]), [[BACK]]);
  assert.equal(storage.getItem("velmo.scope.bounce"), '{"n":1,"t":24000}');
});

test("reads the stored record by its rules", () => {
  const now = 100_000;
  const cases = [
    // [stored record, expected outcome, record afterwards]
    [null, [BACK], '{"n":1,"t":100000}'],
    ["", [BACK], '{"n":1,"t":100000}'],
    ['{"n":3,"t":85001}', [], '{"n":3,"t":85001}'],
    ['{"n":3,"t":85000}', [BACK], '{"n":1,"t":100000}'],
    ['{"n":5,"t":900000}', [], '{"n":5,"t":900000}'],
    ['{"n":2,"t":99000}', [BACK], '{"n":3,"t":100000}'],
    ['{"n":2.9,"t":99000}', [BACK], '{"n":3,"t":100000}'],
    ['{"n":-4,"t":99000}', [BACK], '{"n":-3,"t":100000}'],
    ['{"n":"3","t":99000}', [BACK], '{"n":1,"t":100000}'],
    ['{"n":3,"t":"99000"}', [BACK], '{"n":1,"t":100000}'],
    ['{"n":3}', [BACK], '{"n":1,"t":100000}'],
    ["null", [BACK], '{"n":1,"t":100000}'],
    ["7", [BACK], '{"n":1,"t":100000}'],
    ["[3]", [BACK], '{"n":1,"t":100000}'],
  ];
  for (const [stored, expected, after] of cases) {
    const storage = new MemoryStorage(stored === null ? {} : { "velmo.scope.bounce": stored });
    const [replaced] = landings(storage, [[now, `${ORIGIN}/`]]);
    assert.deepEqual(replaced, expected, `record ${stored}`);
    assert.equal(storage.getItem("velmo.scope.bounce"), after, `record ${stored}`);
  }
});

test("counts in the address when session storage fails", () => {
  const refused = () => {
    throw new Error("SecurityError: storage refused");
  };
  const writeRefused = new MemoryStorage();
  writeRefused.setItem = () => {
    throw new Error("QuotaExceededError");
  };
  const withQvb = (n) => `${START}&qvb=${n}`;
  const cases = [
    // [storage, landing address, expected replacements]
    [refused, `${ORIGIN}/`, [withQvb(1)]],
    [refused, `${ORIGIN}/?qvb=1`, [withQvb(2)]],
    [refused, `${ORIGIN}/?qvb=2`, []],
    [refused, `${ORIGIN}/?qvb=17`, []],
    [refused, `${ORIGIN}/?qvb=`, [withQvb(1)]],
    [refused, `${ORIGIN}/?qvb=x1`, [withQvb(1)]],
    [refused, `${ORIGIN}/?xqvb=5`, [withQvb(1)]],
    [refused, `${ORIGIN}/?a=1&qvb=1&qvb=9`, [withQvb(2)]],
    [null, `${ORIGIN}/?qvb=1`, [withQvb(2)]],
    [writeRefused, `${ORIGIN}/`, [withQvb(1)]],
    [new MemoryStorage({ "velmo.scope.bounce": "{not json" }), `${ORIGIN}/`, [withQvb(1)]],
  ];
  for (const [storage, href, expected] of cases) {
    const doc = loadDocument({ href, panelUrl: START, storage, now: 5 });
    assert.deepEqual(doc.replaced, expected, href);
  }
  // a qvb the start address already carries is replaced, not repeated
  const doc = loadDocument({ href: `${ORIGIN}/?qvb=1`, panelUrl: `${START}&qvb=7`, storage: refused });
  assert.deepEqual(doc.replaced, [withQvb(2)]);
});

test("without storage only qvb changes in the address the window goes back to", () => {
  const refused = () => {
    throw new Error("SecurityError: storage refused");
  };
  const APP = `${ORIGIN}/app/kdx`;
  const cases = [
    // [start address, landing, expected replacement]
    // The start address arrives as the parser serializes it: the "'" is %27 already, and the
    // rest ("%20", "~") must not be re-encoded as a form would ("+", "%7E").
    [`${APP}?q=a%20b&x='y'&t=~`, `${ORIGIN}/`, `${APP}?q=a%20b&x=%27y%27&t=~&qvb=1`],
    [`${APP}?q=a+b&e=%2B&u=%C3%A9&k`, `${ORIGIN}/?qvb=1`, `${APP}?q=a+b&e=%2B&u=%C3%A9&k&qvb=2`],
    // an existing qvb takes the value where it stands; a repeated one goes
    [`${APP}?qvb=9&a=1`, `${ORIGIN}/`, `${APP}?qvb=1&a=1`],
    [`${APP}?a=1&qvb&b=2&qvb=3`, `${ORIGIN}/`, `${APP}?a=1&qvb=1&b=2`],
    [`${APP}?a=1&%71vb=3`, `${ORIGIN}/`, `${APP}?a=1&qvb=1`],
    [`${APP}?qvbx=1&xqvb=2`, `${ORIGIN}/`, `${APP}?qvbx=1&xqvb=2&qvb=1`],
    // no query, an empty query, a trailing "&", empty pairs, a fragment
    [APP, `${ORIGIN}/`, `${APP}?qvb=1`],
    [`${APP}?`, `${ORIGIN}/`, `${APP}?qvb=1`],
    [`${APP}?a=1&`, `${ORIGIN}/`, `${APP}?a=1&qvb=1`],
    [`${APP}?a=1&&b=%zz`, `${ORIGIN}/`, `${APP}?a=1&&b=%zz&qvb=1`],
    [`${APP}?a=1#x?qvb=5&y`, `${ORIGIN}/`, `${APP}?a=1&qvb=1#x?qvb=5&y`],
    [`${APP}#frag`, `${ORIGIN}/`, `${APP}?qvb=1#frag`],
  ];
  for (const [panelUrl, href, expected] of cases) {
    const doc = loadDocument({ href, panelUrl, storage: refused });
    assert.deepEqual(doc.replaced, [expected], panelUrl);
  }
});

test("runs only in the top-level frame of a window with a start address", () => {
  const cases = [
    // [options, expected replacements]
    [{ panelUrl: START }, [BACK]],
    [{ panelUrl: START, subframe: true }, []],
    [{ panelUrl: "" }, []],
    [{}, []],
    [{ panelUrl: 42 }, []],
    [{ panelUrl: "not an address" }, []],
  ];
  for (const [opts, expected] of cases) {
    const storage = new MemoryStorage();
    const doc = loadDocument({ href: `${ORIGIN}/`, storage, ...opts });
    assert.deepEqual(doc.replaced, expected, JSON.stringify(opts));
    assert.equal(storage.items.size, expected.length, JSON.stringify(opts));
    assert.equal(typeof doc.win.__qvScopeTarget, "function");
    assert.equal(doc.win.__QV_SCOPE_GUARD__, true);
  }
});

test("running the script twice in one document bounces once", () => {
  const storage = new MemoryStorage();
  const doc = loadDocument({ href: `${ORIGIN}/`, panelUrl: START, storage, now: 1 });
  doc.runAgain();
  assert.deepEqual(doc.replaced, [BACK]);
  assert.equal(storage.getItem("velmo.scope.bounce"), '{"n":1,"t":1}');
});

test("no failure of the page's objects reaches the page", () => {
  const thrower = (what) => () => {
    throw new Error(what);
  };
  const tampers = [
    (w) => Object.defineProperty(w.document, "referrer", { get: thrower("referrer") }),
    (w) => (w.location.replace = thrower("replace")),
    (w) => Object.defineProperty(w, "top", { get: thrower("top") }),
    (w) => Object.defineProperty(w.location, "href", { get: thrower("href") }),
    (w) => (w.URL = thrower("URL")),
  ];
  for (const tamper of tampers) {
    const doc = loadDocument({ href: `${ORIGIN}/`, panelUrl: START, storage: new MemoryStorage(), tamper });
    // the desktop bridge is installed whatever the guard met
    assert.equal(doc.win.__VELMO_DESKTOP__, true, String(tamper));
    assert.equal(doc.listeners("message").length, 1, String(tamper));
  }
  // a referrer that cannot be read is no referrer: the launcher landing itself still bounces
  const doc = loadDocument({ href: `${ORIGIN}/`, panelUrl: START, storage: new MemoryStorage(), tamper: tampers[0] });
  assert.deepEqual(doc.replaced, [BACK]);
});

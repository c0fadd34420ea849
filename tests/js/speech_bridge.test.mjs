// The desktop bridge of scripts/bridge.js: the panel's speech messages and the shell's commands.
import assert from "node:assert/strict";
import { test } from "node:test";
import { FakeIpc, fakeSource, loadDocument, settle } from "./harness.mjs";

const PAGE = "https://app.velmo.test";

function page(ipc, opts = {}) {
  return loadDocument({ href: `${PAGE}/app/kdx`, panelUrl: "", ipc, ...opts });
}

test("marks the page and installs one listener, also when run twice", () => {
  const doc = page(new FakeIpc());
  doc.runAgain();
  assert.equal(doc.win.__VELMO_DESKTOP__, true);
  assert.equal(doc.win.__VELMO_DESKTOP_BRIDGE_INSTALLED__, true);
  assert.equal(doc.listeners("message").length, 1);
});

test("passes speak messages on with the bridge's text, language and rate rules", async () => {
  const long = "x".repeat(399) + " " + "y".repeat(100);
  const cases = [
    // [message members, expected tts_speak arguments or null for none]
    [{ text: "salam" }, { text: "salam", lang: "fa-IR", rate: 1 }],
    [{ text: "  two words \n" }, { text: "two words", lang: "fa-IR", rate: 1 }],
    [{ text: long }, { text: "x".repeat(399), lang: "fa-IR", rate: 1 }],
    [{ text: "z".repeat(400) }, { text: "z".repeat(400), lang: "fa-IR", rate: 1 }],
    // cut first, then trim: leading blanks count towards the 400
    [{ text: "   " + "a".repeat(400) }, { text: "a".repeat(397), lang: "fa-IR", rate: 1 }],
    [{ text: "س".repeat(450) }, { text: "س".repeat(400), lang: "fa-IR", rate: 1 }],
    // a cut inside a surrogate pair keeps whole characters only
    [{ text: "a".repeat(399) + "😀😀" }, { text: "a".repeat(399), lang: "fa-IR", rate: 1 }],
    [{ text: "a".repeat(398) + "😀😀" }, { text: "a".repeat(398) + "😀", lang: "fa-IR", rate: 1 }],
    [{ text: "   \t\n " }, null],
    [{ text: "" }, null],
    [{ text: 42 }, null],
    [{}, null],
    [{ text: "hi", lang: "" }, { text: "hi", lang: "", rate: 1 }],
    [{ text: "hi", lang: "en-US" }, { text: "hi", lang: "en-US", rate: 1 }],
    [{ text: "hi", lang: null }, { text: "hi", lang: "fa-IR", rate: 1 }],
    [{ text: "hi", lang: 7 }, { text: "hi", lang: "fa-IR", rate: 1 }],
    [{ text: "hi", rate: 2 }, { text: "hi", lang: "fa-IR", rate: 2 }],
    [{ text: "hi", rate: 0.5 }, { text: "hi", lang: "fa-IR", rate: 0.5 }],
    [{ text: "hi", rate: 0.01 }, { text: "hi", lang: "fa-IR", rate: 0.01 }],
    [{ text: "hi", rate: 0 }, { text: "hi", lang: "fa-IR", rate: 1 }],
    [{ text: "hi", rate: -1 }, { text: "hi", lang: "fa-IR", rate: 1 }],
    [{ text: "hi", rate: 2.5 }, { text: "hi", lang: "fa-IR", rate: 1 }],
    [{ text: "hi", rate: "1" }, { text: "hi", lang: "fa-IR", rate: 1 }],
    [{ text: "hi", rate: NaN }, { text: "hi", lang: "fa-IR", rate: 1 }],
  ];
  for (const [members, expected] of cases) {
    const ipc = new FakeIpc();
    const doc = page(ipc);
    doc.message({ type: "velmo.tts.speak", ...members }, PAGE, fakeSource());
    await settle();
    const spoken = ipc.named("tts_speak").map((c) => c.args);
    assert.deepEqual(spoken, expected ? [expected] : [], JSON.stringify(members));
  }
});

test("probes the shell once per document and drops speech while the first answer is pending", async () => {
  let answer;
  const ipc = new FakeIpc((command) =>
    command === "tts_available" ? new Promise((resolve) => (answer = resolve)) : Promise.resolve(null));
  const doc = page(ipc);
  const source = fakeSource();
  doc.message({ type: "velmo.tts.speak", text: "first" }, PAGE, source);
  doc.message({ type: "velmo.tts.speak", text: "pending" }, PAGE, source);
  doc.message({ type: "velmo.tts.ping" }, PAGE, source);
  answer(true);
  await settle();
  doc.message({ type: "velmo.tts.speak", text: "after" }, PAGE, source);
  doc.message({ type: "velmo.tts.ping" }, PAGE, source);
  doc.message({ type: "velmo.tts.stop" }, PAGE, source);
  await settle();
  assert.deepEqual(ipc.calls.map((c) => c.command + (c.args.text ? ":" + c.args.text : "")),
    ["tts_available", "tts_speak:first", "tts_speak:after", "tts_stop"]);
  assert.deepEqual(ipc.named("tts_stop")[0].args, {});
  assert.deepEqual(ipc.named("tts_available")[0].args, {});
  // only the ping after the answer gets a pong
  assert.deepEqual(source.posted, [{ message: { type: "velmo.tts.pong" }, target: PAGE }]);
});

test("without native speech nothing is passed on and pings go unanswered", async () => {
  const worlds = [
    ["reply false", new FakeIpc(() => Promise.resolve(false)), 1],
    ["reply null", new FakeIpc(() => Promise.resolve(null)), 1],
    ["refused", new FakeIpc(() => Promise.reject("Command tts_available not allowed by ACL")), 1],
    ["no promise", new FakeIpc(() => true), 1],
    ["invoke throws", new FakeIpc(() => { throw new Error("gone"); }), 1],
    ["no page API", null, 0],
  ];
  for (const [name, ipc, probes] of worlds) {
    const doc = page(ipc);
    const source = fakeSource();
    for (const type of ["stop", "ping", "speak", "ping", "stop"]) {
      doc.message({ type: "velmo.tts." + type, text: "hello" }, PAGE, source);
      await settle();
    }
    assert.deepEqual(source.posted, [], name);
    assert.deepEqual(doc.posted, [], name);
    if (ipc) assert.deepEqual(ipc.calls.map((c) => c.command), Array(probes).fill("tts_available"), name);
  }
});

test("a stop before any speak or ping starts no probe", async () => {
  const ipc = new FakeIpc();
  const doc = page(ipc);
  doc.message({ type: "velmo.tts.stop" }, PAGE, fakeSource());
  await settle();
  assert.deepEqual(ipc.calls, []);
});

test("answers pings from trusted origins only, to the sender", async () => {
  const cases = [
    // [page origin, event origin, expected target origin or null for no pong]
    [PAGE, PAGE, PAGE],
    [PAGE, "https://x.velmo.test", "https://x.velmo.test"],
    [PAGE, "http://a.b.velmo.test:8080", "http://a.b.velmo.test:8080"],
    [PAGE, "https://velmo.test", "https://velmo.test"],
    [PAGE, "http://localhost:3000", "http://localhost:3000"],
    [PAGE, "https://127.0.0.1:9", "https://127.0.0.1:9"],
    [PAGE, "https://other.test", null],
    [PAGE, "https://evilvelmo.test", null],
    [PAGE, "https://velmo.test.other.test", null],
    [PAGE, "https://127.0.0.2", null],
    [PAGE, "null", null],
    [PAGE, "", null],
    [PAGE, undefined, null],
    ["https://other.test", "https://other.test", "https://other.test"],
    ["null", "null", "*"],
  ];
  for (const [pageOrigin, origin, expected] of cases) {
    const doc = page(new FakeIpc(), { href: `${pageOrigin === "null" ? "about:blank" : pageOrigin + "/"}`, origin: pageOrigin });
    const source = fakeSource();
    doc.message({ type: "velmo.tts.ping" }, origin, source);
    await settle();
    const want = expected === null ? [] : [{ message: { type: "velmo.tts.pong" }, target: expected }];
    assert.deepEqual(source.posted, want, `${pageOrigin} <- ${origin}`);
  }
});

test("a ping without a source window is answered to the bridge's own window", async () => {
  const doc = page(new FakeIpc());
  doc.message({ type: "velmo.tts.ping" }, PAGE, null);
  await settle();
  assert.deepEqual(doc.posted, [{ message: { type: "velmo.tts.pong" }, target: PAGE }]);
  // the bridge's own pong arriving back is ignored
  doc.message({ type: "velmo.tts.pong" }, PAGE, null);
  await settle();
  assert.equal(doc.posted.length, 1);
});

test("ignores messages that are not speech requests", async () => {
  const ipc = new FakeIpc();
  const doc = page(ipc);
  const source = fakeSource();
  const hostile = { get type() { throw new Error("getter"); } };
  for (const data of [null, undefined, "velmo.tts.ping", 7, {}, { type: 1 }, { type: "velmo.ttsping" },
    { type: "Velmo.tts.ping" }, { type: "velmo.tts.pong" }, { type: "velmo.tts.other" }, hostile]) {
    doc.message(data, PAGE, source);
  }
  await settle();
  assert.deepEqual(ipc.calls, []);
  assert.deepEqual(source.posted, []);
});

test("a failing post of the pong stays inside the bridge", async () => {
  const doc = page(new FakeIpc());
  const source = { postMessage: () => { throw new Error("detached"); } };
  doc.message({ type: "velmo.tts.ping" }, PAGE, source);
  await settle();
  doc.message({ type: "velmo.tts.ping" }, PAGE, source);
  await settle();
});

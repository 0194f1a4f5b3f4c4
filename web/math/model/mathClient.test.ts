// The maths client's rules, and its requests to the sympy maths service and
// the stand-in sync server, each on a port it picked.
import { spawn, type ChildProcess } from "node:child_process";
import { createInterface } from "node:readline";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { startSyncServer, type SyncServer } from "../../../tools/sync-server/server";
import {
  evaluateMath,
  evaluateMathLocally,
  evaluateMathRemote,
  exactTextToLatex,
  isMathLike,
  parseServerAnswer,
  shouldAskMathServer,
  toServerLatex,
} from "./mathClient";

let service: ChildProcess;
let serviceUrl: string;
let server: SyncServer;

beforeAll(async () => {
  service = spawn("python3", ["tools/math-service/math_service.py", "--port", "0"], {
    stdio: ["ignore", "pipe", "inherit"],
  });
  const line = await new Promise<string>((resolve, reject) => {
    createInterface({ input: service.stdout! }).once("line", resolve);
    service.once("exit", (code) => reject(new Error(`math service exited with ${code}`)));
  });
  serviceUrl = `http://127.0.0.1:${(JSON.parse(line) as { port: number }).port}/api/math/eval`;
  server = await startSyncServer({ tokens: ["tok-1"] });
}, 30_000);

afterAll(async () => {
  service.kill("SIGTERM");
  await server.close();
});

beforeEach(() => {
  server.log.length = 0;
  server.faults.clear();
  server.recognition.math.length = 0;
});

describe("which lines are maths", () => {
  it.each([
    ["3/4", true],
    ["-12", false],
    ["(3)", false],
    ["= 2.5e3 =", false],
    ["sqrt(2)", true],
    ["\\frac{1}{2}", true],
    ["x²", true],
    ["int_0^1 x dx", true],
    ["sum_k", true],
    ["print", false],
    ["sinus", false],
    ["hello world", false],
    ["2 × 3", true],
  ])("%s: %s", (text, expected) => {
    expect(isMathLike(text)).toBe(expected);
  });

  it.each([
    ["2^0.5", false],
    ["sqrt(2)", true],
    ["sin(1)", true],
    ["3/4", false],
    ["1/3", false],
    ["pi", false],
    ["y = x^2", false],
    ["2*pi", true],
    ["ln(e)", false],
    ["integrate(x, x)", false],
    ["x + y", true],
  ])("asking the service for %s: %s", (text, ask) => {
    expect(shouldAskMathServer(text, evaluateMathLocally(text))).toBe(ask);
  });

  it("answers definitions and plain numbers nothing locally", () => {
    expect(evaluateMathLocally("y = x^2")).toBeUndefined();
    expect(evaluateMathLocally("-12")).toBeUndefined();
    expect(evaluateMathLocally("3/4")?.resultText).toBe("0.75");
    expect(evaluateMathLocally("2^0.5")?.resultText).toBe("1.41421356237");
  });
});

describe("what the service reads and answers", () => {
  it.each([
    ["sqrt(2)", "\\sqrt{2}"],
    ["= √2 + √(3)", "\\sqrt{2} + \\sqrt{3}"],
    ["2 × pi ÷ 3 −1 ＝", "2 * \\pi / 3 -1 ="],
    [
      "sin(x) + asin (1) + log10(5) + log(2) + ln(3) + exp(1)",
      "\\sin(x) + \\arcsin (1) + \\log_{10}(5) + \\log_{10}(2) + \\ln(3) + \\exp(1)",
    ],
    ["spin(2) + pipe", "spin(2) + pipe"],
  ])("%s is sent as %s", (text, latex) => {
    expect(toServerLatex(text)).toBe(latex);
  });

  it.each([
    ["sqrt(2)/2", "\\frac{\\sqrt{2}}{2}"],
    ["-pi/4", "-\\frac{\\pi}{4}"],
    ["x**2", "x^2"],
    ["2*sqrt(2)", "2*\\sqrt{2}"],
  ])("the exact text %s is %s", (text, latex) => {
    expect(exactTextToLatex(text)).toBe(latex);
  });

  it("reads the service's reply leniently", () => {
    expect(parseServerAnswer({ evalStatus: "ok", exact: 2 }, "1+1=")).toMatchObject({
      expression: "1+1",
      exactText: "2",
      exactLatex: "2",
      resultText: "2",
    });
    expect(parseServerAnswer({ approximate: true, numeric: 0.3333333 }, "x")).toMatchObject({
      exactText: "0.333333",
      decimalText: "0.333333",
      hasAlternateFormat: false,
    });
    expect(
      parseServerAnswer({ is_approximate: 1, exact_text: "0.33", latex: "\\approx 0.33" }, "q"),
    ).toMatchObject({ exactLatex: "\\approx 0.33" });
    expect(
      parseServerAnswer(
        { eval_status: "ok", exact_text: "3/4", decimal_text: "0.75" },
        "6/8",
        "decimal",
      ),
    ).toMatchObject({
      exactLatex: "\\frac{3}{4}",
      resultText: "0.75",
    });
    for (const status of ["unsolvable", "timeout", "syntax_error", "uncomputable", "parse_error"]) {
      expect(parseServerAnswer({ evalStatus: status, exact: 1 }, "x")).toBeUndefined();
    }
    expect(parseServerAnswer({ decimal: 0.5 }, "x")).toBeUndefined();
    expect(parseServerAnswer([1], "x")).toBeUndefined();
  });
});

describe("evaluating through services", () => {
  it("asks the sympy service for sqrt(2) and takes its exact answer", async () => {
    const answer = await evaluateMathRemote("sqrt(2)", { endpoints: [serviceUrl] });
    expect(answer).toMatchObject({
      expression: "sqrt(2)",
      exactText: "sqrt(2)",
      exactLatex: "\\sqrt{2}",
      decimalText: "1.414214",
      resultText: "sqrt(2)",
      hasAlternateFormat: true,
    });
  });

  it("goes to the next endpoint after a failure status, and stops at the first JSON", async () => {
    server.faults.add({ path: "/api/math/eval", status: 500, body: {} });
    const endpoints = [`${server.url}/api/math/eval`, serviceUrl];
    expect(
      (await evaluateMathRemote("sqrt(8)", { endpoints, authToken: "tok-1" }))?.exactText,
    ).toBe("2*sqrt(2)");
    expect(server.log[0]!.headers.authorization).toBe("Bearer tok-1");
    server.recognition.math.push({ evalStatus: "unsolvable" });
    expect(await evaluateMathRemote("sqrt(8)", { endpoints, authToken: "tok-1" })).toBeUndefined();
    expect(server.log).toHaveLength(2);
  });

  it("keeps the local answer when the service has none, and asks nothing for what it answers itself", async () => {
    server.recognition.math.push({ evalStatus: "timeout" });
    const local = await evaluateMath("sqrt(2)", { serverUrl: server.url, authToken: "tok-1" });
    expect(local?.resultText).toBe("1.41421356237");
    expect(server.log.map((e) => [e.path, e.text])).toEqual([
      ["/api/math/eval", '{"latex":"\\\\sqrt{2}"}'],
    ]);
    expect(server.log[0]!.headers.authorization).toBe("Bearer tok-1");
    expect((await evaluateMath("1/3+1/6", { serverUrl: server.url }))?.resultText).toBe("1/2");
    expect(
      (await evaluateMath("sqrt(2)", { serverUrl: server.url, allowBackend: false }))?.resultText,
    ).toBe("1.41421356237");
    expect(server.log).toHaveLength(1);
  });
});

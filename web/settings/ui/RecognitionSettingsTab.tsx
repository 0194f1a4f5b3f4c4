// Settings tab "OCR 与 Math Notes": the recognition engine, handwritten
// evaluation and its result format, the personal glyph bank with its capture
// pad, and the handwriting font.
import { useEffect, useRef, useState, useSyncExternalStore, type KeyboardEvent } from "react";
import type { Stroke } from "../../core/stroke";
import { GlassSegmented } from "../../kit/glass/GlassSegmented";
import { GlassSelect } from "../../kit/glass/GlassSelect";
import { GlassButton } from "../../kit/ui/GlassButton";
import { GlassSwitch } from "../../kit/ui/GlassSwitch";
import {
  captureGlyphSample,
  clearGlyphBank,
  getGlyphBank,
  glyphBankCharacters,
  removeGlyphCharacter,
  removeGlyphSample,
  subscribeGlyphBank,
} from "../../math/model/glyphBank";
import { effectiveMathAutoMode, type MathAutoMode } from "../../store/appSettings";
import { useVelStore } from "../../store/useVelStore";
import {
  clearHandwritingFont,
  FONT_REFUSED,
  loadHandwritingFont,
  setHandwritingFont,
} from "../model/handwritingFont";
import { GlyphCapturePad, SampleThumbnail } from "./GlyphCapturePad";
import "./recognitionSettings.css";

type Engine = "disabled" | "rapidocr" | "pix2text";
type Group = "symbols" | "lower" | "upper";

const ENGINES: { value: Engine; label: string }[] = [
  { value: "disabled", label: "关闭" },
  { value: "rapidocr", label: "RapidOCR" },
  { value: "pix2text", label: "Pix2Text（含公式）" },
];
const MODES: { value: MathAutoMode; label: string }[] = [
  { value: "silent-suggest", label: "静默建议" },
  { value: "off", label: "纯笔记" },
  { value: "always", label: "总是提示" },
];
const FORMATS = [
  { value: "exact", label: "精确分数 / 解析式 (S)" },
  { value: "decimal", label: "小数近似 (D)" },
] as const;
const GROUPS: { value: Group; label: string }[] = [
  { value: "symbols", label: "数字与符号" },
  { value: "lower", label: "小写 a–z" },
  { value: "upper", label: "大写 A–Z" },
];

export function groupCharacters(group: Group): string[] {
  const all = [...glyphBankCharacters];
  if (group === "lower") return all.filter((c) => c >= "a" && c <= "z");
  if (group === "upper") return all.filter((c) => c >= "A" && c <= "Z");
  return all.filter((c) => !/[a-zA-Z]/.test(c));
}

const text = (v: unknown) => (typeof v === "string" ? v : undefined);

export function RecognitionSettingsTab() {
  const settings = useVelStore((s) => s.workspaceSettings);
  const patch = (p: Record<string, unknown>) => useVelStore.getState().setWorkspaceSettings(p);
  const bank = useSyncExternalStore(subscribeGlyphBank, getGlyphBank);
  const [group, setGroup] = useState<Group>("symbols");
  const [char, setChar] = useState<string | undefined>();
  const [busy, setBusy] = useState(false);
  const [status, setStatus] = useState("");

  const engine = (text(settings.ocrProvider) ?? "disabled") as Engine;
  const mode = effectiveMathAutoMode({
    mathAutoMode: text(settings.mathAutoMode) ?? "",
    mathAutoEval: settings.mathAutoEval !== false,
  });
  const format = text(settings.mathResultFormat) === "decimal" ? "decimal" : "exact";
  const learned = Object.keys(bank).length;
  const total = Object.values(bank).reduce((n, list) => n + list.length, 0);

  const guarded = async (
    run: () => Promise<boolean>,
    ok: string,
    failed: string,
    error = "无法更新个人笔迹，请重试。",
  ) => {
    setBusy(true);
    try {
      setStatus((await run()) ? ok : failed);
      return true;
    } catch {
      setStatus(error);
      return false;
    } finally {
      setBusy(false);
    }
  };
  const save = async (strokes: Stroke[]) => {
    if (!char) return false;
    let saved = false;
    await guarded(
      async () => (saved = (await captureGlyphSample(char, strokes, "manual")) !== null),
      `已保存 ${char} 的笔迹。`,
      `无法识别 ${char} 的笔迹形状，请重写。`,
    );
    return saved;
  };
  const removal = (run: () => Promise<void>, ok: string) =>
    void guarded(
      async () => {
        await run();
        return true;
      },
      ok,
      "",
      "无法删除个人笔迹，请重试。",
    );

  const tabsKeys = (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.key !== "Home" && e.key !== "End") return;
    e.preventDefault();
    const next = e.key === "Home" ? GROUPS[0]! : GROUPS[GROUPS.length - 1]!;
    setGroup(next.value);
    setChar(undefined);
  };

  return (
    <div className="vel-settings-recognition">
      <section className="vel-settings-group" aria-labelledby="vel-ocr-title">
        <h3 id="vel-ocr-title">手写识别（OCR）</h3>
        <p className="vel-settings-description">
          识别在本机进行：桌面版通过主机的本地 OCR 进程，网页版通过自建的 OCR
          服务；识别出的文字会进入全文搜索。
        </p>
        <label className="vel-settings-row">
          <span id="vel-ocr-engine">识别引擎</span>
          <GlassSelect
            ariaLabelledBy="vel-ocr-engine"
            value={engine}
            options={ENGINES}
            onChange={(v) => patch({ ocrProvider: v })}
          />
        </label>
        <label className="vel-settings-row">
          <span>OCR 后端地址（Web，可选）</span>
          <input
            type="url"
            value={text(settings.ocrBackendUrl) ?? ""}
            placeholder="http://127.0.0.1:8000/api/ocr"
            disabled={engine === "disabled"}
            onChange={(e) => patch({ ocrBackendUrl: e.target.value })}
          />
        </label>
      </section>

      <section className="vel-settings-group" aria-labelledby="vel-math-title">
        <h3 id="vel-math-title">Math Notes</h3>
        <div className="vel-settings-row">
          <span>手写求值模式</span>
          <GlassSegmented
            ariaLabel="手写求值模式"
            options={MODES}
            value={mode}
            onChange={(m) => patch({ mathAutoMode: m, mathAutoEval: m !== "off" })}
          />
        </div>
        <p className="vel-settings-description">
          静默建议：算出答案时才轻轻提示，继续书写即隐藏；纯笔记：不触发任何识别；总是提示：无法求值的识别结果也会显示。
        </p>
        <div className="vel-settings-row">
          <span>默认结果显示格式</span>
          <GlassSegmented
            ariaLabel="默认结果显示格式"
            options={FORMATS}
            value={format}
            onChange={(f) => patch({ mathResultFormat: f })}
          />
        </div>
        <p className="vel-settings-description">
          像计算器的 S⇔D 键一样切换；精确格式下，无需化简的整数相除先显示小数。
        </p>
      </section>

      <section className="vel-settings-group" aria-labelledby="vel-glyph-title">
        <h3 id="vel-glyph-title">个人笔迹学习</h3>
        <p className="vel-settings-description">
          Math Notes 回填答案时优先贴合你的真实笔迹与书写风格。
        </p>
        <GlassSwitch
          label="从日常书写自动学习数字与字母笔迹"
          checked={settings.autoLearnHandwriting !== false}
          onChange={(on) => patch({ autoLearnHandwriting: on })}
        />
        <div className="vel-settings-row">
          <span className="vel-glyph-summary">
            {`已学习 ${learned} / ${glyphBankCharacters.length} 个字符 · ${total} 份笔迹`}
          </span>
          <GlassButton
            variant="danger"
            size="sm"
            disabled={busy || total === 0}
            onClick={() => removal(clearGlyphBank, "已清空全部个人笔迹。")}
          >
            清空全部
          </GlassButton>
        </div>
        <div role="group" onKeyDown={tabsKeys}>
          <GlassSegmented
            ariaLabel="笔迹字符分类"
            options={GROUPS}
            value={group}
            onChange={(g) => {
              setGroup(g);
              setChar(undefined);
            }}
          />
        </div>
        <div className="vel-glyph-grid">
          {groupCharacters(group).map((c) => {
            const samples = bank[c] ?? [];
            const newest = samples[samples.length - 1];
            return (
              <button
                key={c}
                type="button"
                className="vel-glyph-tile"
                aria-label={`采集 ${c}`}
                aria-pressed={char === c}
                onClick={() => setChar(c)}
              >
                <span className="vel-glyph-char">{c}</span>
                {samples.length ? <span className="vel-glyph-count">×{samples.length}</span> : null}
                {newest ? (
                  <SampleThumbnail sample={newest} size={28} />
                ) : (
                  <span className="vel-glyph-faint" aria-hidden="true">
                    {c}
                  </span>
                )}
              </button>
            );
          })}
        </div>
        {char ? (
          <GlyphCapturePad
            char={char}
            busy={busy}
            samples={bank[char] ?? []}
            onSave={save}
            onRemoveCharacter={() =>
              removal(() => removeGlyphCharacter(char), `已删除 ${char} 的全部笔迹。`)
            }
            onRemoveSample={(id) => removal(() => removeGlyphSample(char, id), "已删除这份笔迹。")}
            onClose={() => setChar(undefined)}
          />
        ) : null}
        <p className="vel-settings-status" role="status">
          {status}
        </p>
      </section>

      <HandwritingFontGroup />
    </div>
  );
}

function HandwritingFontGroup() {
  const [name, setName] = useState<string | undefined>();
  const [loading, setLoading] = useState(false);
  const [status, setStatus] = useState("");
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => {
    loadHandwritingFont().then(setName, () => undefined);
  }, []);
  const choose = async (file: File | undefined) => {
    if (input.current) input.current.value = "";
    if (!file) return;
    setLoading(true);
    setStatus("正在载入字体…");
    try {
      const loaded = await setHandwritingFont(file);
      setName(loaded);
      setStatus(`已载入 ${loaded}`);
    } catch (err) {
      // A face that fails to load rejects with the engine's own (English) wording.
      setStatus(
        err instanceof Error && err.message === FONT_REFUSED ? FONT_REFUSED : "无法载入字体",
      );
    } finally {
      setLoading(false);
    }
  };
  const remove = async () => {
    try {
      await clearHandwritingFont();
      setName(undefined);
      setStatus("已恢复默认字体");
    } catch {
      setStatus("无法移除字体");
    }
  };
  return (
    <section className="vel-settings-group" aria-labelledby="vel-font-title">
      <h3 id="vel-font-title">自定义手写字体</h3>
      <p className="vel-settings-description">
        上传 TrueType 字体，用于 Markdown 笔记与 Math Notes 结果。
      </p>
      <input
        ref={input}
        type="file"
        accept=".ttf,font/ttf"
        hidden
        aria-label="TTF 字体文件"
        onChange={(e) => void choose(e.target.files?.[0])}
      />
      <div className="vel-settings-row">
        <GlassButton size="sm" disabled={loading} onClick={() => input.current?.click()}>
          {loading ? "正在载入…" : "选择 .ttf 字体"}
        </GlassButton>
        {name ? (
          <>
            <span className="vel-font-name">{name}</span>
            <GlassButton variant="danger" size="sm" onClick={() => void remove()}>
              移除
            </GlassButton>
          </>
        ) : null}
      </div>
      <p className="vel-settings-status" role="status">
        {status}
      </p>
      <p className="vel-font-preview font-handwriting">纸上有序，思绪自由。 Velto · ∑ x² = 42</p>
    </section>
  );
}

// The tabs that edit local preferences: appearance, stylus and input, and
// performance with its caches. Every control writes through the store at once.
import { useEffect, useState } from "react";
import { Check, RotateCcw } from "lucide-react";
import { liveQuery } from "dexie";
import {
  PAPER_PATTERNS,
  PAPER_PATTERN_LABELS,
  PAPER_TONES,
  type PaperToneId,
} from "../../core/paper";
import { GlassSegmented } from "../../kit/glass/GlassSegmented";
import { GlassSelect } from "../../kit/glass/GlassSelect";
import { GlassSlider } from "../../kit/glass/GlassSlider";
import { getOpticalTier, type OpticalTier } from "../../kit/glass/opticalTier";
import { setOpticalTier } from "../../kit/glass/glassState";
import { displayedAccent } from "../../kit/theme/accent";
import { GlassButton } from "../../kit/ui/GlassButton";
import { GlassSwitch } from "../../kit/ui/GlassSwitch";
import { pressureAt } from "../../pen-tools/model/pressureCurve";
import { pageRenderResources } from "../../render/renderResources";
import { storeDatabase } from "../../store/services";
import { useVelStore } from "../../store/useVelStore";
import {
  ACCENT_SWATCHES,
  estimateTableBytes,
  formatCacheSize,
  selectedAccent,
} from "../model/settingsDialog";
import { Group, Row } from "./SettingsParts";

const store = () => useVelStore.getState();

export function AppearanceTab() {
  const theme = useVelStore((s) => s.themeSettings);
  const penBoxStyle = useVelStore((s) => s.penBoxStyle);
  const penBoxDock = useVelStore((s) => s.penBoxDock);
  const handedness = useVelStore((s) => s.workspaceSettings.handedness);
  const paper = useVelStore((s) => s.boardPaper);
  const [tier, setTier] = useState<OpticalTier>(() => getOpticalTier());
  const mode = theme.mode === "dark" ? "dark" : "light";
  const accent = selectedAccent(theme.accentColor);
  return (
    <>
      <Group title="显示与光学">
        <Row title="主题">
          <GlassSegmented
            ariaLabel="主题"
            value={mode}
            options={[
              { value: "light", label: "浅色" },
              { value: "dark", label: "深色" },
            ]}
            onChange={(value) => store().setThemeSettings({ mode: value })}
          />
        </Row>
        <Row title="光学效果" description="可按设备性能调整玻璃效果">
          <GlassSegmented
            ariaLabel="光学效果"
            value={tier}
            options={[
              { value: "full", label: "液态折射" },
              { value: "specular", label: "镜面" },
              { value: "satin", label: "缎面" },
            ]}
            onChange={(value) => {
              setOpticalTier(value);
              setTier(value);
            }}
          />
        </Row>
        <Row title="界面缩放" description="调整全局 UI 元素大小">
          <GlassSegmented
            ariaLabel="界面缩放"
            value={String(theme.uiScale)}
            options={[
              { value: "100", label: "标准 100%" },
              { value: "110", label: "舒适 110%（推荐）" },
              { value: "120", label: "大号 120%" },
            ]}
            onChange={(value) => store().setThemeSettings({ uiScale: Number(value) })}
          />
        </Row>
      </Group>
      <Group
        title="强调色"
        tool={
          <span className="vel-settings-tool">
            <span className="font-mono-tabular">{displayedAccent(theme.accentColor, mode)}</span>
            <GlassButton
              size="sm"
              variant="ghost"
              title="恢复默认强调色"
              aria-label="恢复默认强调色"
              onClick={() => store().setThemeSettings({ accentColor: "#007AFF" })}
            >
              <RotateCcw size={14} aria-hidden="true" />
            </GlassButton>
          </span>
        }
      >
        <div className="vel-accent-swatches" role="radiogroup" aria-label="强调色">
          {ACCENT_SWATCHES.map((swatch) => (
            <button
              key={swatch.color}
              type="button"
              role="radio"
              aria-checked={accent === swatch.color}
              aria-label={swatch.label}
              title={swatch.label}
              className="vel-accent-swatch"
              style={{ background: swatch.color }}
              onClick={() => store().setThemeSettings({ accentColor: swatch.color })}
            >
              {accent === swatch.color ? (
                <Check size={14} color="#FFFFFF" aria-hidden="true" />
              ) : null}
            </button>
          ))}
          <label className="vel-accent-swatch is-custom" title="自定义强调色">
            <span className="vel-visually-hidden">自定义</span>
            <input
              type="color"
              aria-label="自定义强调色"
              value={accent === "custom" ? theme.accentColor : "#007AFF"}
              onChange={(event) =>
                store().setThemeSettings({ accentColor: event.target.value.toUpperCase() })
              }
            />
            {accent === "custom" ? <Check size={14} aria-hidden="true" /> : null}
          </label>
        </div>
      </Group>
      <Group title="笔盒">
        <Row title="笔盒形态">
          <GlassSegmented
            ariaLabel="笔盒形态"
            value={penBoxStyle}
            options={[
              {
                value: "wheel",
                label: "液态星轨角轮",
                title: "贴角全同心 · 快捷墨水岛 · 棱镜色轨",
              },
              { value: "capsule", label: "经典胶囊笔条", title: "停靠底部或屏幕两侧" },
            ]}
            onChange={(value) => store().setPenBoxStyle(value)}
          />
        </Row>
        {penBoxStyle === "capsule" ? (
          <Row title="胶囊停靠位置" description="也可直接拖动笔盒把手到屏幕边缘">
            <GlassSegmented
              ariaLabel="胶囊停靠位置"
              value={penBoxDock}
              options={[
                { value: "bottom", label: "底部" },
                { value: "left", label: "左侧" },
                { value: "right", label: "右侧" },
              ]}
              onChange={(value) => store().setPenBoxDock(value)}
            />
          </Row>
        ) : null}
        <Row title="惯用手" description="左手模式会将星轨角轮镜像至左下角">
          <GlassSegmented
            ariaLabel="惯用手"
            value={handedness === "left" ? "left" : "right"}
            options={[
              { value: "right", label: "右手" },
              { value: "left", label: "左手" },
            ]}
            onChange={(value) => store().setWorkspaceSettings({ handedness: value })}
          />
        </Row>
      </Group>
      <Group title="全局默认纸张模板">
        <Row title="网格样式">
          <GlassSelect
            ariaLabel="网格样式"
            value={paper.pattern}
            options={PAPER_PATTERNS.map((p) => ({
              value: p,
              label: PAPER_PATTERN_LABELS[p].short,
            }))}
            onChange={(pattern) => store().setBoardPaper({ pattern })}
          />
        </Row>
        <Row title="纸张色调" description={PAPER_TONES[paper.tone]?.full}>
          <div className="vel-tone-swatches" role="radiogroup" aria-label="纸张色调">
            {(Object.keys(PAPER_TONES) as PaperToneId[])
              .filter((id) => PAPER_TONES[id].offered)
              .map((id) => (
                <button
                  key={id}
                  type="button"
                  role="radio"
                  aria-checked={paper.tone === id}
                  aria-label={PAPER_TONES[id].full}
                  title={PAPER_TONES[id].full}
                  className="vel-tone-swatch"
                  style={{
                    background: PAPER_TONES[id].background,
                    borderColor: PAPER_TONES[id].lines,
                  }}
                  onClick={() => store().setBoardPaper({ tone: id })}
                />
              ))}
          </div>
        </Row>
        <Row title="网格间距" description={`${paper.spacing}px`}>
          <GlassSlider
            ariaLabel="网格间距"
            min={12}
            max={48}
            step={1}
            value={paper.spacing}
            onChange={(spacing) => store().setBoardPaper({ spacing })}
          />
        </Row>
        <Row title="线条不透明度" description={`${Math.round(paper.opacity * 100)}%`}>
          <GlassSlider
            ariaLabel="线条不透明度"
            min={0.15}
            max={1}
            step={0.05}
            value={paper.opacity}
            onChange={(opacity) => store().setBoardPaper({ opacity })}
          />
        </Row>
      </Group>
    </>
  );
}

const BUTTON_ACTIONS = [
  { value: "eraser", label: "橡皮擦" },
  { value: "pan", label: "平移" },
  { value: "lasso", label: "自由套索" },
  { value: "highlighter", label: "荧光笔" },
  { value: "undo", label: "撤销" },
  { value: "none", label: "无操作" },
] as const;

function PressureGraph({ gamma }: { gamma: number }) {
  const g = gamma > 0 && Number.isFinite(gamma) ? gamma : 1;
  const points = Array.from({ length: 49 }, (_, i) => {
    const r = i / 48;
    return `${(20 + 260 * r).toFixed(1)},${(94 - 76 * pressureAt(r, g)).toFixed(1)}`;
  });
  return (
    <svg viewBox="0 0 300 116" className="vel-pressure-graph" role="img" aria-label="压感响应曲线">
      {[18, 37, 56, 75].map((y) => (
        <line key={`h${y}`} x1={20} x2={280} y1={y} y2={y} className="vel-graph-grid" />
      ))}
      {[20, 85, 150, 215, 280].map((x) => (
        <line key={`v${x}`} x1={x} x2={x} y1={18} y2={94} className="vel-graph-grid" />
      ))}
      <line x1={20} y1={94} x2={280} y2={18} className="vel-graph-base" />
      <polygon points={`20,94 ${points.join(" ")} 280,94`} className="vel-graph-fill" />
      <polyline points={points.join(" ")} className="vel-graph-curve" />
      <text x={20} y={110}>
        0
      </text>
      <text x={268} y={110}>
        1.0
      </text>
      <text x={130} y={110}>
        输入压力
      </text>
    </svg>
  );
}

export function InputTab({
  hudOpen,
  onToggleHud,
}: {
  hudOpen?: boolean;
  onToggleHud?: (open: boolean) => void;
}) {
  const stylus = useVelStore((s) => s.stylusSettings);
  const wheel = useVelStore((s) => s.workspaceSettings.wheelZoomSensitivity);
  const copyWithPaper = useVelStore((s) => s.workspaceSettings.copyWithPaperBackground);
  const magnetic = useVelStore((s) => s.magneticSnapEnabled);
  return (
    <>
      <Group title="滚轮与剪贴板">
        <Row title="滚轮缩放步进" description="单格滚轮缩放幅度（默认适中约 8%/格）">
          <GlassSegmented
            ariaLabel="滚轮缩放步进"
            value={wheel === "fine" || wheel === "fast" ? wheel : "normal"}
            options={[
              { value: "fine", label: "精细" },
              { value: "normal", label: "适中" },
              { value: "fast", label: "快速" },
            ]}
            onChange={(value) => store().setWorkspaceSettings({ wheelZoomSensitivity: value })}
          />
        </Row>
        <Row
          title="拷贝选区保留纸张背景"
          description="Ctrl+C 粘贴到外部应用时自动附带当前纸张底色与留白；Velto 内部粘贴仍保持透明矢量"
        >
          <GlassSwitch
            ariaLabel="拷贝选区保留纸张背景"
            checked={copyWithPaper !== false}
            onChange={(on) => store().setWorkspaceSettings({ copyWithPaperBackground: on })}
          />
        </Row>
      </Group>
      <Group title="压感曲线" description="γ 小于 1 更轻柔，大于 1 需要更大力度">
        <Row title="压感预设">
          <GlassSegmented
            ariaLabel="压感预设"
            value={[0.7, 1, 1.5].includes(stylus.pressureGamma) ? String(stylus.pressureGamma) : ""}
            options={[
              { value: "0.7", label: "0.7", title: "轻柔" },
              { value: "1", label: "1.0", title: "线性" },
              { value: "1.5", label: "1.5", title: "硬朗" },
            ]}
            onChange={(value) => store().setStylusSettings({ pressureGamma: Number(value) })}
          />
        </Row>
        <PressureGraph gamma={stylus.pressureGamma} />
        <Row title="压感 γ" description={stylus.pressureGamma.toFixed(2)}>
          <GlassSlider
            ariaLabel="压感 γ"
            min={0.4}
            max={2.2}
            step={0.05}
            value={stylus.pressureGamma}
            onChange={(pressureGamma) => store().setStylusSettings({ pressureGamma })}
          />
        </Row>
      </Group>
      <Group title="笔迹与防误触">
        <Row title="笔迹平滑（One-Euro）" description={`${Math.round(stylus.smoothing * 100)}%`}>
          <GlassSlider
            ariaLabel="笔迹平滑（One-Euro）"
            min={0}
            max={100}
            step={1}
            value={Math.round(stylus.smoothing * 100)}
            onChange={(value) => store().setStylusSettings({ smoothing: value / 100 })}
          />
        </Row>
        <Row title="防误触（手掌拒绝）" description="书写时忽略手掌与手指触摸">
          <GlassSwitch
            ariaLabel="防误触（手掌拒绝）"
            checked={stylus.palmRejection}
            onChange={(palmRejection) => store().setStylusSettings({ palmRejection })}
          />
        </Row>
        <Row title="允许鼠标和触摸书写">
          <GlassSwitch
            ariaLabel="允许鼠标和触摸书写"
            checked={stylus.allowMouseAndTouchDraw}
            onChange={(allowMouseAndTouchDraw) =>
              store().setStylusSettings({ allowMouseAndTouchDraw })
            }
          />
        </Row>
        <Row title="停顿时规整图形" description="画完后按住不动，自动识别直线、圆、矩形等">
          <GlassSwitch
            ariaLabel="停顿时规整图形"
            checked={stylus.holdToSnapEnabled}
            onChange={(holdToSnapEnabled) => store().setStylusSettings({ holdToSnapEnabled })}
          />
        </Row>
        <Row title="规整延迟" description={`${stylus.holdToSnapDelayMs} ms`}>
          <GlassSlider
            ariaLabel="规整延迟"
            min={200}
            max={1200}
            step={25}
            disabled={!stylus.holdToSnapEnabled}
            value={stylus.holdToSnapDelayMs}
            onChange={(holdToSnapDelayMs) => store().setStylusSettings({ holdToSnapDelayMs })}
          />
        </Row>
        <Row title="图形与直线轻微磁吸" description="接近水平、垂直、45°、1:1 或纸线时轻微吸附">
          <GlassSwitch
            ariaLabel="图形与直线轻微磁吸"
            checked={magnetic}
            onChange={(on) => store().setMagneticSnapEnabled(on)}
          />
        </Row>
      </Group>
      <Group title="触控笔按键">
        {(
          [
            ["sideButton1", "侧键 1", "笔杆下侧按键"],
            ["sideButton2", "侧键 2", "笔杆上侧按键"],
            ["tailEraser", "笔尾橡皮擦", "翻转笔身使用笔尾"],
          ] as const
        ).map(([field, title, description]) => (
          <Row key={field} title={title} description={description}>
            <GlassSelect
              ariaLabel={title}
              value={stylus[field]}
              options={BUTTON_ACTIONS}
              onChange={(value) => store().setStylusSettings({ [field]: value })}
            />
          </Row>
        ))}
      </Group>
      {onToggleHud ? (
        <Group title="高级调试" description="仅供排查压感与采样事件，默认关闭">
          <Row title="触控笔诊断 HUD" description="实时显示压感、倾角、按键位与采样率">
            <GlassSwitch
              ariaLabel="触控笔诊断 HUD"
              checked={hudOpen === true}
              onChange={onToggleHud}
            />
          </Row>
        </Group>
      ) : null}
    </>
  );
}

const SAMPLE_ROWS = 32;

function useTableEstimate(table: "thumbnails" | "ftsEntries") {
  const [estimate, setEstimate] = useState<{ count: number; bytes: number } | null | "failed">(
    null,
  );
  useEffect(() => {
    const subscription = liveQuery(async () => {
      const t = storeDatabase().table(table);
      const [count, rows] = await Promise.all([t.count(), t.limit(SAMPLE_ROWS).toArray()]);
      const sizes = rows.map((row: Record<string, unknown>) =>
        table === "thumbnails"
          ? 2 * String(row.dataUrl ?? "").length
          : 2 * JSON.stringify(row).length,
      );
      return { count, bytes: estimateTableBytes(count, sizes) };
    }).subscribe({ next: setEstimate, error: () => setEstimate("failed") });
    return () => subscription.unsubscribe();
  }, [table]);
  return estimate;
}

const cacheLine = (entries: number, bytes: number) =>
  `${new Intl.NumberFormat("zh-CN").format(entries)} 项 · 约 ${formatCacheSize(bytes)}`;

const describe = (estimate: ReturnType<typeof useTableEstimate>, failed: string) =>
  estimate === "failed" ? failed : estimate ? cacheLine(estimate.count, estimate.bytes) : "…";

export function PerformanceTab() {
  const concurrency = useVelStore((s) => s.workspaceSettings.thumbnailConcurrency);
  const [tiles, setTiles] = useState(() => pageRenderResources().budget.tileCacheTotals());
  const [message, setMessage] = useState("");
  const thumbnails = useTableEstimate("thumbnails");
  const index = useTableEstimate("ftsEntries");
  useEffect(() => {
    const id = window.setInterval(
      () => setTiles(pageRenderResources().budget.tileCacheTotals()),
      750,
    );
    return () => window.clearInterval(id);
  }, []);
  const clearTable = async (table: "thumbnails" | "ftsEntries", done: string, failed: string) => {
    try {
      await storeDatabase().table(table).clear();
      setMessage(done);
    } catch {
      setMessage(failed);
    }
  };
  return (
    <>
      <Group title="渲染" description="并行渲染越多，页面管理越快出图，但会占用更多 CPU 与内存。">
        <Row title="缩略图并行渲染" description={`${Number(concurrency) || 3} 线程`}>
          <GlassSlider
            ariaLabel="缩略图并行渲染"
            min={1}
            max={6}
            step={1}
            value={Number(concurrency) || 3}
            onChange={(thumbnailConcurrency) =>
              store().setWorkspaceSettings({ thumbnailConcurrency })
            }
          />
        </Row>
      </Group>
      <Group title="缓存">
        <Row title="画布瓦片缓存（内存）" description={cacheLine(tiles.entries, tiles.bytes)}>
          <GlassButton
            size="sm"
            variant="danger"
            onClick={() => {
              pageRenderResources().budget.clearAllTileCaches();
              setTiles(pageRenderResources().budget.tileCacheTotals());
              setMessage("已清理画布瓦片缓存");
            }}
          >
            清理缓存
          </GlassButton>
        </Row>
        <Row
          title="PDF 缩略图缓存（IndexedDB）"
          description={describe(thumbnails, "无法读取缩略图缓存")}
        >
          <GlassButton
            size="sm"
            variant="danger"
            onClick={() =>
              void clearTable("thumbnails", "已清理 PDF 缩略图缓存", "无法清理缩略图缓存")
            }
          >
            清理缓存
          </GlassButton>
        </Row>
        <Row
          title="全文索引缓存（IndexedDB）"
          description={describe(index, "无法读取全文索引缓存")}
        >
          <GlassButton
            size="sm"
            variant="danger"
            onClick={() =>
              void clearTable("ftsEntries", "已清理全文索引缓存", "无法清理全文索引缓存")
            }
          >
            清理缓存
          </GlassButton>
        </Row>
      </Group>
      {message ? (
        <p className="vel-settings-status" role="status">
          {message}
        </p>
      ) : null}
    </>
  );
}

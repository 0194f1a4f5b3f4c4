// A page of every glass control, driven by the end-to-end checks.
import { StrictMode, useEffect, useState } from "react";
import { createRoot } from "react-dom/client";
import { Settings2 } from "lucide-react";
import "../../../styles/main.css";
import "./gallery.css";
import { GlassFilterHost } from "../../../kit/glass/GlassFilterHost";
import { GlassSurface } from "../../../kit/glass/GlassSurface";
import { GlassSegmented } from "../../../kit/glass/GlassSegmented";
import { GlassSelect } from "../../../kit/glass/GlassSelect";
import { GlassSlider } from "../../../kit/glass/GlassSlider";
import { PopoverMenu } from "../../../kit/glass/PopoverMenu";
import { setOpticalTier } from "../../../kit/glass/glassState";
import { isOpticalTier } from "../../../kit/glass/opticalTier";
import { applyThemeSettings } from "../../../kit/theme/applyTheme";
import { GlassButton } from "../../../kit/ui/GlassButton";
import { GlassSwitch } from "../../../kit/ui/GlassSwitch";
import { ModalShell } from "../../../kit/ui/ModalShell";

declare global {
  interface Window {
    galleryLog: string[];
  }
}
window.galleryLog = [];
const log = (entry: string) => window.galleryLog.push(entry);

const params = new URLSearchParams(location.search);
applyThemeSettings(document.documentElement, {
  mode: params.get("theme") === "dark" ? "dark" : "light",
  accentColor: params.get("accent") ?? "#5A4FD8",
  uiScale: Number(params.get("scale") ?? 110),
});

const FRUITS = [
  { value: "apple", label: "Apple" },
  { value: "banana", label: "banana" },
  { value: "blueberry", label: "Blueberry" },
  { value: "blackberry", label: "Blackberry", disabled: true },
  { value: "cherry", label: "Cherry" },
  { value: "date", label: "Date" },
];
const MANY = Array.from({ length: 40 }, (_, i) => ({ value: `item-${i}`, label: `选项 ${i + 1}` }));

function Gallery() {
  const [on, setOn] = useState(false);
  const [mode, setMode] = useState("light");
  const [size, setSize] = useState(40);
  const [fruit, setFruit] = useState<string>("apple");
  const [bottomFruit, setBottomFruit] = useState<string>("cherry");
  const [many, setMany] = useState<string>("item-0");
  const [dialogOpen, setDialogOpen] = useState(params.get("dialog") === "1");
  const [dialogFruit, setDialogFruit] = useState<string>("banana");
  const [stickyOpen, setStickyOpen] = useState(false);

  useEffect(() => {
    const tier = params.get("tier");
    if (isOpticalTier(tier)) setOpticalTier(tier);
  }, []);

  return (
    <main className="gallery">
      <div className="gallery-backdrop" aria-hidden="true" />
      <GlassSurface
        as="section"
        tier="surface"
        bucket="lg-refract-sidebar"
        className="gallery-panel"
        aria-label="按钮"
      >
        <h1 className="gallery-title">玻璃控件</h1>
        <div className="gallery-row">
          <GlassButton variant="prominent" bucket="lg-refract-pill-sm">
            保存
          </GlassButton>
          <GlassButton>取消</GlassButton>
          <GlassButton variant="ghost" size="sm">
            更多
          </GlassButton>
          <GlassButton variant="danger" size="lg">
            删除
          </GlassButton>
          <GlassButton iconOnly aria-label="设置" active>
            <Settings2 size={16} aria-hidden="true" />
          </GlassButton>
          <GlassButton disabled>已停用</GlassButton>
        </div>
        <div className="gallery-row">
          <GlassSwitch
            id="sync-switch"
            checked={on}
            label="自动同步"
            onChange={(value) => {
              log(`switch:${value}`);
              setOn(value);
            }}
          />
          <GlassSwitch
            checked
            disabled
            ariaLabel="已锁定"
            onChange={() => log("disabled-switch")}
          />
        </div>
        <div className="gallery-row">
          <GlassSegmented
            ariaLabel="外观"
            value={mode}
            onChange={(value) => {
              log(`mode:${value}`);
              setMode(value);
            }}
            options={[
              { value: "light", label: "浅色" },
              { value: "dark", label: "深色" },
              { value: "auto", label: "跟随系统" },
            ]}
          />
        </div>
        <div className="gallery-row gallery-slider">
          <GlassSlider
            ariaLabel="笔宽"
            min={1}
            max={100}
            value={size}
            onChange={setSize}
            onCommit={(value) => log(`commit:${value}`)}
            ticks={[25, 50, 75]}
          />
        </div>
        <div className="gallery-row">
          <GlassSelect
            ariaLabel="水果"
            value={fruit}
            options={FRUITS}
            onChange={(value) => {
              log(`fruit:${value}`);
              setFruit(value);
            }}
          />
          <span data-testid="fruit-value">{fruit}</span>
          <GlassSelect
            ariaLabel="长列表"
            value={many}
            options={MANY}
            onChange={setMany}
            className="gallery-many"
          />
          <PopoverMenu
            label="视图选项"
            trigger={<Settings2 size={16} aria-hidden="true" />}
            closeOnSelect
            onClose={() => log("popover:close")}
          >
            <button type="button" data-menu-item className="gallery-menu-item">
              适合宽度
            </button>
            <button type="button" data-menu-item className="gallery-menu-item">
              适合页面
            </button>
          </PopoverMenu>
          <GlassButton onClick={() => setDialogOpen(true)}>打开对话框</GlassButton>
          <GlassButton onClick={() => setStickyOpen(true)}>打开常驻对话框</GlassButton>
        </div>
      </GlassSurface>

      <GlassSurface
        tier="surface"
        darkTone
        className="gallery-panel gallery-dark-panel"
        aria-label="深色玻璃"
      >
        <p>深色玻璃上的文字</p>
        <GlassButton>深色按钮</GlassButton>
      </GlassSurface>

      <div className="gallery-bottom">
        <GlassSelect
          ariaLabel="底部选择"
          value={bottomFruit}
          options={FRUITS}
          onChange={setBottomFruit}
        />
      </div>

      {dialogOpen ? (
        <ModalShell
          className="gallery-padded-dialog"
          title="导出设置"
          subtitle="选择导出的格式"
          onClose={() => {
            log("dialog:close");
            setDialogOpen(false);
          }}
        >
          <p>导出前请选择格式。</p>
          <GlassSelect
            ariaLabel="格式"
            value={dialogFruit}
            options={FRUITS}
            onChange={setDialogFruit}
          />
        </ModalShell>
      ) : null}
      {stickyOpen ? (
        <ModalShell title="必须确认" headless twoMaterial onClose={() => log("sticky:close")}>
          <p>这个对话框只在确认后关闭。</p>
          <GlassButton variant="prominent" onClick={() => setStickyOpen(false)}>
            确认
          </GlassButton>
        </ModalShell>
      ) : null}
    </main>
  );
}

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <GlassFilterHost />
    <Gallery />
  </StrictMode>,
);

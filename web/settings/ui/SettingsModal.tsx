// The settings dialog: a rail of six tabs beside the selected tab's panel.
// Controls write through the store at once; there is no apply step.
import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { Cloud, Gauge, Info, Palette, PenLine, ScanText, X } from "lucide-react";
import { FRONTEND_VERSION } from "../../platform/config";
import { ModalShell } from "../../kit/ui/ModalShell";
import { initialTabIndex, nextTabIndex, SETTINGS_TABS } from "../model/settingsDialog";
import { AboutTab, type Credit } from "./AboutTab";
import { CloudTab } from "./CloudTab";
import { AppearanceTab, InputTab, PerformanceTab } from "./GeneralTabs";
import { RecognitionSettingsTab } from "./RecognitionSettingsTab";
import type { Updater } from "./useUpdater";

const ICONS = [Palette, PenLine, Gauge, Cloud, ScanText, Info];

export interface SettingsModalProps {
  readonly onClose: () => void;
  readonly onAbout?: () => void;
  readonly stylusHudOpen?: boolean;
  readonly onToggleStylusHud?: (open: boolean) => void;
  readonly updater?: Updater;
  readonly initialTab?: number | string;
  /** The components the build is made of, for the about tab. */
  readonly credits: readonly Credit[];
}

export function SettingsModal(props: SettingsModalProps) {
  const [tab, setTab] = useState(() => initialTabIndex(props.initialTab));
  const tabs = useRef<(HTMLButtonElement | null)[]>([]);
  const panel = useRef<HTMLDivElement>(null);
  useEffect(() => {
    panel.current?.scrollTo?.({ top: 0 });
  }, [tab]);
  const onKeyDown = (event: KeyboardEvent) => {
    const next = nextTabIndex(tab, event.key);
    if (next === null) return;
    event.preventDefault();
    setTab(next);
    tabs.current[next]?.focus();
  };
  const current = SETTINGS_TABS[tab]!;
  return (
    <ModalShell
      title="设置"
      onClose={props.onClose}
      className="vel-settings-dialog"
      headless
      twoMaterial
    >
      <div className="vel-settings-layout">
        <nav className="vel-settings-rail" aria-label="设置">
          <h2 className="font-display">设置</h2>
          <div
            role="tablist"
            aria-label="设置分类"
            aria-orientation="vertical"
            onKeyDown={onKeyDown}
          >
            {SETTINGS_TABS.map((t, i) => {
              const Icon = ICONS[i]!;
              return (
                <button
                  key={t.label}
                  ref={(el) => {
                    tabs.current[i] = el;
                  }}
                  type="button"
                  role="tab"
                  id={`vel-settings-tab-${i}`}
                  aria-selected={i === tab}
                  aria-controls="vel-settings-panel"
                  aria-label={t.accessibleName ?? t.label}
                  tabIndex={i === tab ? 0 : -1}
                  className={`vel-settings-tab${i === tab ? " is-active" : ""}`}
                  onClick={() => setTab(i)}
                >
                  <Icon size={16} color={t.color} aria-hidden="true" />
                  <span>{t.label}</span>
                </button>
              );
            })}
          </div>
          <footer className="vel-settings-foot">
            <span>Velto</span> <span className="font-mono-tabular">{`v${FRONTEND_VERSION}`}</span>
            <span>AGPL-3.0</span>
          </footer>
        </nav>
        <div className="vel-settings-content">
          <header className="vel-settings-head">
            <div>
              <h2>{current.label}</h2>
              <p className="apple-row-desc">{current.subtitle}</p>
            </div>
            <button
              type="button"
              className="vel-pill-close"
              aria-label="关闭"
              title="关闭"
              onClick={props.onClose}
            >
              <X size={16} aria-hidden="true" />
            </button>
          </header>
          <div
            ref={panel}
            id="vel-settings-panel"
            role="tabpanel"
            aria-labelledby={`vel-settings-tab-${tab}`}
            className="vel-settings-panel"
          >
            {tab === 0 ? <AppearanceTab /> : null}
            {tab === 1 ? (
              <InputTab
                {...(props.stylusHudOpen !== undefined ? { hudOpen: props.stylusHudOpen } : {})}
                {...(props.onToggleStylusHud ? { onToggleHud: props.onToggleStylusHud } : {})}
              />
            ) : null}
            {tab === 2 ? <PerformanceTab /> : null}
            {tab === 3 ? <CloudTab /> : null}
            {tab === 4 ? <RecognitionSettingsTab /> : null}
            {tab === 5 ? (
              <AboutTab
                credits={props.credits}
                {...(props.updater ? { updater: props.updater } : {})}
                {...(props.onAbout ? { onAbout: props.onAbout } : {})}
              />
            ) : null}
          </div>
        </div>
      </div>
    </ModalShell>
  );
}

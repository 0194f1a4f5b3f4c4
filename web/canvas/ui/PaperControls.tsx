// The paper chooser: pattern, tone, custom colours, spacing and line opacity.
// Every change is reported as a patch; the caller decides where it goes.
import { useId, type ReactNode } from "react";
import { Check } from "lucide-react";
import { GlassSlider } from "../../kit/glass/GlassSlider";
import { GlassButton } from "../../kit/ui/GlassButton";
import {
  CLEAR_CUSTOM_COLORS,
  isDarkPaper,
  normalizeHexColor,
  PAPER_PATTERN_LABELS,
  PAPER_PATTERNS,
  PAPER_SPACING_PRESETS,
  PAPER_TONE_IDS,
  PAPER_TONES,
  paperBackground,
  paperLineColor,
  type Paper,
  type PaperPatch,
  type PaperPattern,
} from "../../core/paper";

export const PAPER_SPACING_RANGE = { min: 12, max: 48, step: 1 } as const;
export const PAPER_OPACITY_RANGE = { min: 0.15, max: 1, step: 0.05 } as const;

const OFFERED_TONES = PAPER_TONE_IDS.filter((tone) => PAPER_TONES[tone].offered);
const CHECK_ON_DARK = "#FFFFFF";
const CHECK_ON_LIGHT = "#16171A";

export interface PaperControlsProps {
  paper: Paper;
  onChange: (patch: PaperPatch) => void;
}

export function PaperControls({ paper, onChange }: PaperControlsProps) {
  const ids = useId();
  const tone = PAPER_TONES[paper.tone] ?? PAPER_TONES.kokuyo;
  const background = paperBackground(paper);
  const lines = paperLineColor(paper);
  const hasCustom =
    normalizeHexColor(paper.customBgColor) !== undefined ||
    normalizeHexColor(paper.customLineColor) !== undefined;

  return (
    <div className="vel-paper-controls">
      <Section id={`${ids}-pattern`} title="网格样式">
        <div role="group" aria-labelledby={`${ids}-pattern`} className="vel-paper-grid">
          {PAPER_PATTERNS.map((pattern) => (
            <button
              key={pattern}
              type="button"
              className="vel-paper-tile"
              title={PAPER_PATTERN_LABELS[pattern].full}
              aria-pressed={paper.pattern === pattern}
              onClick={() => onChange({ pattern })}
            >
              <PatternDrawing pattern={pattern} />
              <span className="vel-paper-tile-label">{PAPER_PATTERN_LABELS[pattern].short}</span>
            </button>
          ))}
        </div>
      </Section>

      <Section id={`${ids}-tone`} title="纸张色调" aside={tone.full}>
        <div role="group" aria-labelledby={`${ids}-tone`} className="vel-paper-grid">
          {OFFERED_TONES.map((id) => {
            const entry = PAPER_TONES[id];
            const selected = paper.tone === id;
            return (
              <button
                key={id}
                type="button"
                className="vel-paper-tile vel-paper-tone"
                title={entry.full}
                aria-pressed={selected}
                onClick={() => onChange({ tone: id })}
              >
                <span className="vel-paper-swatch" style={{ background: entry.background }}>
                  <span className="vel-paper-swatch-line" style={{ background: entry.lines }} />
                  <span className="vel-paper-swatch-line" style={{ background: entry.lines }} />
                  {selected ? (
                    <Check
                      className="vel-paper-swatch-check"
                      size={14}
                      strokeWidth={3}
                      color={isDarkPaper({ tone: id }) ? CHECK_ON_DARK : CHECK_ON_LIGHT}
                      aria-hidden="true"
                    />
                  ) : null}
                </span>
                <span className="vel-paper-tile-label">{entry.short}</span>
              </button>
            );
          })}
        </div>
      </Section>

      <Section
        id={`${ids}-colors`}
        title="自定义颜色"
        aside={
          hasCustom ? (
            <GlassButton
              variant="ghost"
              size="sm"
              aria-label="重置自定义颜色"
              onClick={() => onChange(CLEAR_CUSTOM_COLORS)}
            >
              重置
            </GlassButton>
          ) : null
        }
      >
        <div className="vel-paper-colors">
          <ColorInput
            label="底色"
            value={background}
            onChange={(customBgColor) => onChange({ customBgColor })}
          />
          <ColorInput
            label="线色"
            value={lines}
            onChange={(customLineColor) => onChange({ customLineColor })}
          />
        </div>
      </Section>

      <Section id={`${ids}-spacing`} title="网格间距" aside={`${paper.spacing}px`}>
        <div className="vel-paper-presets">
          {PAPER_SPACING_PRESETS.map((preset) => (
            <GlassButton
              key={preset.value}
              size="sm"
              active={paper.spacing === preset.value}
              onClick={() => onChange({ spacing: preset.value })}
            >
              <span>{preset.label}</span>
              <span className="vel-paper-preset-value">{preset.value}</span>
            </GlassButton>
          ))}
        </div>
        <GlassSlider
          ariaLabel="网格间距"
          {...PAPER_SPACING_RANGE}
          value={paper.spacing}
          onChange={(spacing) => onChange({ spacing })}
        />
      </Section>

      <Section
        id={`${ids}-opacity`}
        title="线条不透明度"
        aside={`${Math.round(paper.opacity * 100)}%`}
      >
        <GlassSlider
          ariaLabel="线条不透明度"
          {...PAPER_OPACITY_RANGE}
          value={paper.opacity}
          // range steps of 0.05 are decimal strings; keep the number as short
          onChange={(opacity) => onChange({ opacity: Math.round(opacity * 100) / 100 })}
        />
      </Section>
    </div>
  );
}

function Section({
  id,
  title,
  aside,
  children,
}: {
  id: string;
  title: string;
  aside?: ReactNode;
  children: ReactNode;
}) {
  return (
    <section className="vel-paper-section" aria-labelledby={id}>
      <div className="vel-paper-section-head">
        <h4 id={id} className="vel-paper-section-title">
          {title}
        </h4>
        {aside !== undefined && aside !== null ? (
          <span className="vel-paper-section-aside">{aside}</span>
        ) : null}
      </div>
      {children}
    </section>
  );
}

function ColorInput({
  label,
  value,
  onChange,
}: {
  label: string;
  value: string;
  onChange: (value: string) => void;
}) {
  return (
    <label className="vel-paper-color">
      <span className="vel-paper-color-well" style={{ background: value }}>
        <input
          type="color"
          aria-label={label}
          value={value.toLowerCase()}
          onChange={(event) => {
            const colour = normalizeHexColor(event.target.value);
            if (colour) onChange(colour);
          }}
        />
      </span>
      <span className="vel-paper-color-text">
        <span>{label}</span>
        <span className="vel-paper-color-value">{value.toUpperCase()}</span>
      </span>
    </label>
  );
}

const W = 40;
const H = 26;
const STEP = 6;

/** A small drawing of a pattern, in the text colour. */
function PatternDrawing({ pattern }: { pattern: PaperPattern }) {
  return (
    <svg
      className="vel-paper-pattern"
      viewBox={`0 0 ${W} ${H}`}
      width={W}
      height={H}
      aria-hidden="true"
      fill="none"
      stroke="currentColor"
      strokeWidth={0.8}
      strokeLinecap="round"
    >
      <rect x={0.5} y={0.5} width={W - 1} height={H - 1} rx={4} strokeOpacity={0.25} />
      {patternMarks(pattern)}
    </svg>
  );
}

const rows = (from = STEP) => {
  const ys: number[] = [];
  for (let y = from; y < H - 2; y += STEP) ys.push(y);
  return ys;
};
const cols = (step = STEP) => {
  const xs: number[] = [];
  for (let x = step; x < W - 2; x += step) xs.push(x);
  return xs;
};

function patternMarks(pattern: PaperPattern): ReactNode {
  switch (pattern) {
    case "blank":
      return null;
    case "ruled":
      return rows().map((y) => <line key={y} x1={4} x2={W - 4} y1={y} y2={y} />);
    case "dot-ruled":
      return rows().map((y) => (
        <line key={y} x1={4} x2={W - 4} y1={y} y2={y} strokeDasharray="0.1 2.4" strokeWidth={1.2} />
      ));
    case "dot":
      return rows().flatMap((y) =>
        cols().map((x) => (
          <circle key={`${x}-${y}`} cx={x} cy={y} r={0.7} fill="currentColor" stroke="none" />
        )),
      );
    case "grid":
      return [
        ...rows().map((y) => <line key={`h${y}`} x1={1} x2={W - 1} y1={y} y2={y} />),
        ...cols().map((x) => <line key={`v${x}`} x1={x} x2={x} y1={1} y2={H - 1} />),
      ];
    case "engineering":
      return [
        ...rows(3).map((y) => (
          <line key={`h${y}`} x1={1} x2={W - 1} y1={y} y2={y} strokeWidth={y === 15 ? 0.9 : 0.35} />
        )),
        ...cols(3).map((x) => (
          <line key={`v${x}`} x1={x} x2={x} y1={1} y2={H - 1} strokeWidth={x === 15 ? 0.9 : 0.35} />
        )),
      ];
    case "isometric": {
      const slope = Math.tan(Math.PI / 6) * H;
      return [-24, -12, 0, 12, 24, 36].flatMap((x) => [
        <line key={`a${x}`} x1={x} x2={x + slope} y1={H} y2={0} strokeWidth={0.6} />,
        <line key={`b${x}`} x1={x} x2={x - slope} y1={H} y2={0} strokeWidth={0.6} />,
      ]);
    }
    case "cornell":
      return [
        ...rows().map((y) => <line key={y} x1={13} x2={W - 4} y1={y} y2={y} />),
        <line key="cue" x1={10} x2={10} y1={2} y2={H - 7} strokeWidth={1} />,
        <line key="summary" x1={2} x2={W - 2} y1={H - 5} y2={H - 5} strokeWidth={1} />,
      ];
  }
}

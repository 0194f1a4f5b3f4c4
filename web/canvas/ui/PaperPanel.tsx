// The paper of one surface (a document's board or scratch pad, a workspace
// canvas) or of the global default, with the artboard of a board.
import { useId, useState, type KeyboardEvent } from "react";
import { GlassSelect } from "../../kit/glass/GlassSelect";
import { GlassButton } from "../../kit/ui/GlassButton";
import { PaperControls } from "./PaperControls";
import {
  ARTBOARD_MAX_SIDE,
  ARTBOARD_MIN_SIDE,
  ARTBOARD_PRESETS,
  currentArtboard,
  paperOwner,
  paperPanelHeading,
  paperScopeBadge,
  resizeArtboard,
  type Artboard,
  type ArtboardPreset,
  type Paper,
  type PaperDocumentFields,
  type PaperPatch,
  type PaperResourceFields,
  type PaperTarget,
} from "../../core/paper";

const ARTBOARD_OPTIONS = (Object.keys(ARTBOARD_PRESETS) as ArtboardPreset[]).map((value) => ({
  value,
  label: ARTBOARD_PRESETS[value].label,
}));

export interface PaperPanelProps {
  target: PaperTarget;
  /** The paper the surface shows now. */
  paper: Paper;
  /** Without a document the panel edits the global default. */
  document?: PaperDocumentFields | null;
  /** The workspace canvas being edited, if any. */
  resource?: PaperResourceFields | null;
  onPaperChange: (patch: PaperPatch) => void;
  onArtboardChange?: (artboard: Artboard) => void;
  /** Drops the surface's own paper. */
  onFollowGlobal?: () => void;
  /** Makes the shown paper the global default and drops the surface's own. */
  onMakeGlobal?: () => void;
}

export function PaperPanel({
  target,
  paper,
  document,
  resource,
  onPaperChange,
  onArtboardChange,
  onFollowGlobal,
  onMakeGlobal,
}: PaperPanelProps) {
  const headingId = useId();
  const owner = document ? paperOwner(target, document, resource) : undefined;
  return (
    <section className="vel-paper-panel" aria-labelledby={headingId}>
      <div className="vel-paper-panel-head">
        <h3 id={headingId} className="vel-paper-panel-title">
          {paperPanelHeading(target, Boolean(document))}
        </h3>
        {document ? (
          <span className={owner ? "vel-paper-badge is-own" : "vel-paper-badge"}>
            {paperScopeBadge(owner)}
          </span>
        ) : null}
      </div>

      {document && target === "board" && onArtboardChange ? (
        <ArtboardChooser
          artboard={currentArtboard(document, resource)}
          onChange={onArtboardChange}
        />
      ) : null}

      <PaperControls paper={paper} onChange={onPaperChange} />

      {document ? (
        <div className="vel-paper-panel-actions">
          <GlassButton size="sm" disabled={!owner} onClick={onFollowGlobal}>
            恢复跟随全局默认
          </GlassButton>
          <GlassButton size="sm" onClick={onMakeGlobal}>
            设为全局默认
          </GlassButton>
        </div>
      ) : null}
    </section>
  );
}

function ArtboardChooser({
  artboard,
  onChange,
}: {
  artboard: Artboard;
  onChange: (artboard: Artboard) => void;
}) {
  const labelId = useId();
  const commit = (next: Artboard) => {
    onChange(next);
    return next;
  };
  return (
    <div className="vel-paper-section">
      <div className="vel-paper-section-head">
        <span id={labelId} className="vel-paper-section-title">
          画板画幅
        </span>
      </div>
      <GlassSelect
        size="sm"
        fullWidth
        ariaLabelledBy={labelId}
        value={artboard.preset}
        options={ARTBOARD_OPTIONS}
        onChange={(preset) => onChange(resizeArtboard(artboard, preset))}
      />
      {artboard.preset === "custom" ? (
        <div className="vel-paper-artboard-size">
          <SideInput
            label="宽"
            value={artboard.width}
            onCommit={(width) =>
              commit(resizeArtboard(artboard, "custom", width, artboard.height)).width
            }
          />
          <span aria-hidden="true">×</span>
          <SideInput
            label="高"
            value={artboard.height}
            onCommit={(height) =>
              commit(resizeArtboard(artboard, "custom", artboard.width, height)).height
            }
          />
        </div>
      ) : null}
    </div>
  );
}

/** A side of a custom sheet, committed on blur or Enter; an empty field keeps the old size. */
function SideInput({
  label,
  value,
  onCommit,
}: {
  label: string;
  value: number;
  /** Returns the side as it was stored (clamped). */
  onCommit: (value: number) => number;
}) {
  const [draft, setDraft] = useState(String(value));
  // A new value from outside replaces the draft, in the same render.
  const [shown, setShown] = useState(value);
  if (shown !== value) {
    setShown(value);
    setDraft(String(value));
  }

  const commit = () => {
    const entered = draft.trim() === "" ? Number.NaN : Number(draft);
    if (!Number.isFinite(entered)) {
      setDraft(String(value));
      return;
    }
    setDraft(String(entered === value ? value : onCommit(entered)));
  };
  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === "Enter") {
      event.preventDefault();
      commit();
    }
  };
  return (
    <label className="vel-paper-side">
      <span>{label}</span>
      <input
        type="number"
        className="vel-paper-side-input"
        min={ARTBOARD_MIN_SIDE}
        max={ARTBOARD_MAX_SIDE}
        step={1}
        value={draft}
        onChange={(event) => setDraft(event.target.value)}
        onBlur={commit}
        onKeyDown={onKeyDown}
      />
    </label>
  );
}

// Building blocks of the settings tabs: a group (caption over an inset card)
// and a row (title, description, control).
import type { ReactNode } from "react";

export function Group({
  title,
  description,
  tool,
  children,
}: {
  title: string;
  description?: string;
  tool?: ReactNode;
  children: ReactNode;
}) {
  return (
    <section className="vel-settings-group" aria-label={title}>
      <header className="vel-settings-caption">
        <div>
          <h3>{title}</h3>
          {description ? <p className="apple-row-desc">{description}</p> : null}
        </div>
        {tool}
      </header>
      <div className="apple-inset-card">{children}</div>
    </section>
  );
}

export function Row({
  title,
  description,
  children,
}: {
  title: string;
  description?: string;
  children?: ReactNode;
}) {
  return (
    <div className="apple-row vel-settings-row">
      <div>
        <div className="apple-row-title">{title}</div>
        {description ? <div className="apple-row-desc">{description}</div> : null}
      </div>
      <div className="vel-settings-control">{children}</div>
    </div>
  );
}

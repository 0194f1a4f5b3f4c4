// The suite's app switcher: a menu of the configured apps as links.
import { AppWindow, LayoutGrid } from "lucide-react";
import { PopoverMenu } from "../../kit/glass/PopoverMenu";
import { frontendConfig, type SuiteApp } from "../../platform/config";

export interface AppSwitcherProps {
  readonly align?: "start" | "end";
  /** The suite; the deployment's configuration when not given. */
  readonly suite?: {
    readonly enabled: boolean;
    readonly name: string;
    readonly apps: readonly SuiteApp[];
  };
}

export function AppSwitcher({ align = "end", suite }: AppSwitcherProps) {
  const { enabled, name, apps } = suite ?? {
    enabled: frontendConfig.enabled,
    name: frontendConfig.suiteName,
    apps: frontendConfig.apps,
  };
  if (!enabled) return null;
  const label = name || "应用切换";
  return (
    <PopoverMenu
      label={label}
      align={align}
      closeOnSelect
      triggerClassName="lg-control lg-pill-button vel-app-switcher"
      trigger={<LayoutGrid size={15} aria-label={label} />}
    >
      <nav className="vel-app-list" aria-label={label}>
        {apps.length === 0 ? <p>暂无应用</p> : null}
        {apps.map((app) => (
          <a key={app.id} href={app.url} data-menu-item="" rel="noopener noreferrer">
            {app.icon ? (
              <img src={app.icon} alt="" width={18} height={18} referrerPolicy="no-referrer" />
            ) : (
              <AppWindow size={18} aria-hidden="true" />
            )}
            {app.label}
          </a>
        ))}
      </nav>
    </PopoverMenu>
  );
}

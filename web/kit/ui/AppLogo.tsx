// The application icon at a given size, rounded like the platform's icons;
// decorative, so it is hidden from assistive technology.
export function AppLogo({ size = 24 }: { size?: number }) {
  return (
    <img
      className="vel-app-logo"
      src="/icons/velto-192.png"
      width={size}
      height={size}
      alt=""
      aria-hidden="true"
      draggable={false}
      style={{ borderRadius: Math.round(size * 0.22), userSelect: "none", flex: "none" }}
    />
  );
}

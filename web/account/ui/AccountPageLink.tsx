// A page of the ID service, opened in a new tab that gets neither this page
// as opener nor its address as referrer.
import type { ReactNode } from "react";
import { ArrowUpRight } from "lucide-react";

export function AccountPageLink({
  href,
  children,
  arrow = true,
}: {
  readonly href: string;
  readonly children: ReactNode;
  readonly arrow?: boolean;
}) {
  return (
    <a
      className="vel-auth-link"
      href={href}
      target="_blank"
      rel="noopener noreferrer"
      referrerPolicy="no-referrer"
    >
      {children}
      {arrow ? <ArrowUpRight size={12} aria-hidden="true" /> : null}
    </a>
  );
}

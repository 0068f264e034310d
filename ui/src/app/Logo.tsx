// The program's logo tile, drawn from the page icon.

export function Logo({ large = false }: { large?: boolean }) {
  return (
    <span className={large ? 'logo-mark large' : 'logo-mark'}>
      <img src="./favicon.svg" alt="" />
    </span>
  );
}

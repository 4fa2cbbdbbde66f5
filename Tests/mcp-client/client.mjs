// The real MCP client, or exit 77 (the test is skipped) when its package is not installed.
export let Client, StdioClientTransport;
try {
  ({ Client } = await import('@modelcontextprotocol/sdk/client/index.js'));
  ({ StdioClientTransport } = await import('@modelcontextprotocol/sdk/client/stdio.js'));
} catch {
  console.error('The MCP client package is not installed: run scripts/test (npm ci in Tests/mcp-client).');
  process.exit(77);
}

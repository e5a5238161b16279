// Placeholder until the WebKit host lands.

function messageReceived(x) { Promise.resolve(x).then(messageReceived); return "\u20ac".repeat(99); }

#pragma once
// A display that cannot be opened ends the agent with one sentence naming it and exit code 1,
// instead of the platform's abort. Call once, in main, before the application is made.

void EndWithASentenceWhenNoDisplayOpens();

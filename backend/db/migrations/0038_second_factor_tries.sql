-- Second-factor tries: a challenge takes a few wrong codes and is then spent; wrong codes are
-- also counted per factor, so new challenges give no new guesses: past the factor's limit,
-- verification waits until the lock runs out. A right code clears the factor's count.

alter table auth.mfa_challenges
  add column failed_attempts integer not null default 0,
  add column spent_at timestamptz;

alter table auth.mfa_factors
  add column failed_attempts integer not null default 0,
  add column locked_until timestamptz;

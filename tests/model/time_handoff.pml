/*
 * The time channel's handoff (kit/vorlik_time_page.h), as SPIN checks it.
 *
 * What is modelled: each channel's shared page (turn, the two bells, deadline, now,
 * runner_looks) and the two directions of its record socket; the kit's side of a wait (steps C1
 * .. C7, as kit/vorlik_time.c takes them) and vorlik-run's side (R1 .. R7, as
 * client/time_channel.cpp takes them). Each side is a machine of its steps: every transition is
 * one access to what the two sides share (a load, a store, a compare-and-swap, a record sent or
 * received, a look at the client's input) together with what that side alone knows and decides
 * with it (its own variables), so each access of the header's steps is one transition here,
 * named by its step's label (R7 makes three: its store, its look, its claim). Every access is
 * sequentially consistent, as the header's are, so SPIN's interleavings are all the orders
 * there are.
 *
 * What is abstracted:
 *  - Real time. Nothing here has a clock: a step may come any time after the one before it.
 *    Simulated time is the turn itself: the deadline posted with the WAIT of turn T is T, the
 *    time posted with the WAKE of turn T is T, so a value read for the wrong turn shows.
 *  - The spin budgets and their heuristics (several channels open, a busy machine, skipped
 *    looks, the ALWAYS knob) are nondeterminism: each WAKE is posted with runner_looks NOT or
 *    LOOKS, and either side looks at `turn` up to SPIN_LOOKS times, stopping whenever it likes.
 *    A look that misses writes nothing, so one look already reaches every state more looks
 *    would; the bound keeps every run finite, so a run that cannot go on is a hang.
 *  - vorlik-run's event loop is a nondeterministic choice of a channel that has something to
 *    do (a record to read, a WAIT to take or answer, a look to make). A look may be left for
 *    another channel and taken up again, which covers the runner's inline look too.
 *  - Records are their kinds alone (WAIT, WAKE); END is the end of the socket, after every
 *    record sent before it. HELLO and PAGE are left out: the page is there from the start.
 *  - The client's input is two flags (a line is there; the input is closed). The runner writes
 *    it only while it holds a WAIT, as set-input and close-input do in simulated time.
 *  - The client's death: a crash between any two of its steps (at most one a run, or none),
 *    or its kill for a restart (RESTART: once, at any time, onto a fresh channel and page).
 *
 * What is checked: the assertions (no WAIT record that the runner must call garbage, no WAIT
 * taken twice, no WAKE record the client does not sleep for, the deadline and the time read
 * for the turn they were posted for), and that no run ends with a side still waiting (SPIN's
 * invalid end states: the runner asleep for a record while the client sleeps for one, a WAIT
 * never answered). No run is endless (pan -l finds no cycle), so every run ends with each
 * client's waits all answered, or the client dead.
 *
 * Configurations (spin -D...): WAITS (the waits of each client), CLIENTS (1, or 2 served by one
 * runner), RESTART (one client, restarted at most once), NO_CRASH, NO_INPUT, SPIN_LOOKS.
 * Mutations, each a plausible break of the protocol that the check must catch: BELL_IS_A_FLAG,
 * TURN_BEFORE_BELL, CLIENT_BELL_TOO_LATE, NO_SECOND_LOOK_RUNNER, CLAIM_BEFORE_TURN, and two of
 * its use: RUNNER_LOOKS_WITH_BELL_ON, KIT_LOOKS_WITH_BELL_ON (a side that looks at the page
 * while its bell is on; see where each is used). tests/model/check_model.cmake runs them;
 * `spin -t` on a trail prints the steps of its run, one a line.
 */

#ifndef WAITS
#define WAITS 3
#endif
#ifndef CLIENTS
#define CLIENTS 1
#endif
#ifndef SPIN_LOOKS
#define SPIN_LOOKS 2
#endif
/* A restart's new client gets a channel of its own. */
#if defined(RESTART) || CLIENTS == 2
#define CHANNELS 2
#else
#define CHANNELS 1
#endif

/* What a bell holds while a side sleeps for turn t, and whether a claim for turn t takes it. */
#ifdef BELL_IS_A_FLAG
/* Mutation: a bare flag, which a claim for any turn takes. */
#define RING(t) 1
#define RINGS_FOR(bell, t) (bell != 0)
#else
#define RING(t) (t)
#define RINGS_FOR(bell, t) (bell == (t))
#endif

#define LOOKS_NOT 0
#define LOOKS 1

mtype = { WAIT, WAKE, END };

/* ---- Each channel: its page, its socket, the client's input ----------------------------- */

byte turn[CHANNELS];
byte runner_bell[CHANNELS];
byte client_bell[CHANNELS];
byte deadline[CHANNELS];
byte now[CHANNELS];
bit runner_looks[CHANNELS];

/* Client to runner: WAIT records, and END when the client's end closes. */
chan to_runner[CHANNELS] = [2] of { mtype };
/* Runner to client: WAKE records. Room for two, so that one too many shows. */
chan to_client[CHANNELS] = [2] of { mtype };

bool input_line[CHANNELS]; /* a line written to the client's standard input, not yet read */
bool input_closed[CHANNELS];

#define ALIVE 0
#define CRASHED 1
#define KILLED 2
byte death[CHANNELS];

/* ---- Where each client is (the kit's steps) --------------------------------------------- */

#define RUNS 1 /* between waits; a wait begins with a look at the input */
#define C1 2
#define C2 3
#define C3 4
#define RINGS_RUNNER 5 /* sends the WAIT record: C3's claim took the runner's bell */
#define LOOKS_AT 6 /* reads runner_looks: whether a look is worth its spin */
#define C4 7 /* may look at the turn, or stop looking */
#define C5 8
#define C6 9
#define C7 10
#define SLEEPS 11 /* in its receive, for the WAKE record */
#define RECEIVED 12 /* the WAKE record in hand: the page must show its turn */
#define WOKEN 13 /* reads the time */
#define INPUT 14 /* the wait returns: reads the input that came while it slept */
#define DONE 15
#define GONE 16 /* the process has ended (its waits done, or dead) */
byte kit[CHANNELS];

/* ---- Where the runner is with each channel ---------------------------------------------- */

#define UNOPENED 0
#define ASLEEP 1 /* in the event loop: a record wakes it */
#define LOOKING 2 /* after a WAKE posted with LOOKS: looks for the next WAIT on the page */
#define TAKES 3 /* R7 took its bell back: takes the WAIT from the event loop */
#define HOLDS 4 /* has taken a WAIT and answers it when it likes */
#define CLOSED 5 /* the channel's end seen, or the client killed: serves it no more */
byte serving[CHANNELS];
byte runner_turn[CHANNELS]; /* the last turn the runner handled (turn_) */
byte runner_looked[CHANNELS];

#define OPEN(k) (serving[k] != UNOPENED && serving[k] != CLOSED)
#define FINISHED(k) (serving[k] == UNOPENED || serving[k] == CLOSED)
#if CHANNELS == 2
#define ALL_FINISHED (FINISHED(0) && FINISHED(1))
#else
#define ALL_FINISHED FINISHED(0)
#endif

/* A channel where both sides sleep, each for a record, and none is on its way: only the
   client's death ends it. */
#define HANG(k) (serving[k] == ASLEEP && kit[k] == SLEEPS && len(to_runner[k]) == 0 && \
                 len(to_client[k]) == 0 && death[k] == ALIVE)

/* The runner's own place, within the work on one channel. */
#define IDLE 0 /* in the event loop */
#define CHECKS 1 /* a WAIT record in hand: the page must show that WAIT */
#define TAKE 2 /* reads the taken WAIT's deadline */
#define R2 3
#define R3 4
#define R4 5
#define R5 6
#define RINGS_CLIENT 7 /* sends the WAKE record: R5's claim took the client's bell */
#define R7_LOOKS 8 /* R7's look at the turn, after its bell is on */
#define R7_CLAIMS 9 /* R7's claim of its bell back */
#define REAPS 10 /* a restart: waits until the killed client is gone */

/* The order of post_wake's stores. */
#ifndef TURN_BEFORE_BELL
#define AFTER_R1 R2
#define AFTER_R2 R3
#define AFTER_R3 R4
#define AFTER_R4 R5
#else
/* Mutation: the WAKE on the page (R4) before the bell for the WAIT after it (R2). */
#define AFTER_R1 R3
#define AFTER_R3 R4
#define AFTER_R4 R2
#define AFTER_R2 R5
#endif

/* The order of post_wait's last two steps. */
#ifndef CLAIM_BEFORE_TURN
#define AFTER_C1 C2
#else
/* Mutation: the runner's bell claimed (C3) before the WAIT is on the page (C2). */
#define AFTER_C1 C3
#endif

/* The order of client_sleeps' first two steps. */
#ifndef CLIENT_BELL_TOO_LATE
#define BEFORE_SLEEP C5
#else
/* Mutation: the kit's last look at the turn (C6) before its bell is on (C5). */
#define BEFORE_SLEEP C6
#endif

/* ---- The client: the kit's waits -------------------------------------------------------- */

proctype Client(byte c) {
  byte t = 0; /* the kit's turn: even, its move */
  byte waits = 0;
  byte looked = 0;
  bool rung = false; /* C3's claim won, when C2 comes after it */
  bool sleeps = false; /* C6 saw no WAKE, when C5 comes after it */

  kit[c] = RUNS;
  {
    do
    /* vorlik_wait_input: input there, or its end, returns at once and without a WAIT. */
    :: kit[c] == RUNS -> d_step {
         /* No WAKE record waits unread when a wait begins: each one is for a wait that sleeps. */
         assert(len(to_client[c]) == 0);
         if
         :: waits == WAITS -> kit[c] = DONE
         :: else ->
            if
            :: input_closed[c] -> waits++; printf("kit%d: input closed, returns\n", c)
            :: else ->
               if
               /* (Never here: the runner writes a line only while the kit waits, and the kit
                  reads it as that wait returns.) */
               :: input_line[c] -> input_line[c] = false; waits++
               :: else -> kit[c] = C1
               fi
            fi
         fi
       }
    :: kit[c] == DONE -> break

    /* vorlik_page_post_wait: the WAIT of turn t + 1, its deadline t + 1. */
    :: kit[c] == C1 -> d_step {
         deadline[c] = t + 1;
         printf("kit%d C1: deadline := %d\n", c, t + 1);
         kit[c] = AFTER_C1
       }
    :: kit[c] == C2 -> d_step {
         turn[c] = t + 1;
         printf("kit%d C2: turn := %d\n", c, t + 1);
#ifndef CLAIM_BEFORE_TURN
         kit[c] = C3
#else
         if
         :: rung -> rung = false; kit[c] = RINGS_RUNNER
         :: else -> kit[c] = LOOKS_AT
         fi
#endif
       }
    :: kit[c] == C3 -> d_step {
         printf("kit%d C3: claims runner_bell %d for %d", c, runner_bell[c], t + 1);
         if
         :: RINGS_FOR(runner_bell[c], t + 1) ->
            runner_bell[c] = 0;
            printf(": won\n");
            rung = true
         :: else -> printf(": lost\n")
         fi;
#ifndef CLAIM_BEFORE_TURN
         if
         :: rung -> rung = false; kit[c] = RINGS_RUNNER
         :: else -> kit[c] = LOOKS_AT
         fi
#else
         kit[c] = C2
#endif
       }
    :: kit[c] == RINGS_RUNNER && len(to_runner[c]) < 2 -> d_step {
         to_runner[c] ! WAIT;
         printf("kit%d: sends WAIT\n", c);
         kit[c] = LOOKS_AT
       }

    /* The kit looks only after a WAKE posted with runner_looks other than NOT. */
    :: kit[c] == LOOKS_AT -> d_step {
         if
         :: runner_looks[c] != LOOKS_NOT -> kit[c] = C4
         :: else -> kit[c] = BEFORE_SLEEP
         fi
       }
    /* vorlik_page_woken: the WAKE on the page (no record follows), or not yet. */
    :: kit[c] == C4 && looked < SPIN_LOOKS -> d_step {
         looked++;
         printf("kit%d C4: turn is %d\n", c, turn[c]);
         if
         :: turn[c] == t + 2 -> looked = 0; kit[c] = WOKEN
         :: else -> skip
         fi
       }

    /* vorlik_page_client_sleeps for the WAKE of turn t + 2: after looking, or without. */
    :: kit[c] == C5 || (kit[c] == C4 && BEFORE_SLEEP == C5) -> d_step {
         looked = 0;
         client_bell[c] = RING(t + 2);
         printf("kit%d C5: client_bell := %d\n", c, client_bell[c]);
#ifndef CLIENT_BELL_TOO_LATE
         kit[c] = C6
#else
         if
         :: sleeps -> sleeps = false; kit[c] = SLEEPS
         :: else -> kit[c] = C7
         fi
#endif
       }
    :: kit[c] == C6 || (kit[c] == C4 && BEFORE_SLEEP == C6) -> d_step {
         looked = 0;
         printf("kit%d C6: turn is %d\n", c, turn[c]);
         if
         :: turn[c] != t + 2 -> sleeps = true /* the runner will ring */
         :: else -> skip
         fi;
#ifndef CLIENT_BELL_TOO_LATE
         if
         :: sleeps -> sleeps = false; kit[c] = SLEEPS
         :: else -> kit[c] = C7
         fi
#else
         kit[c] = C5
#endif
       }
    :: kit[c] == C7 -> d_step {
         printf("kit%d C7: claims client_bell %d for %d", c, client_bell[c], t + 2);
         if
         :: RINGS_FOR(client_bell[c], t + 2) ->
            client_bell[c] = 0;
            printf(": won, no record\n");
            kit[c] = WOKEN
         :: else ->
            printf(": lost, the record comes\n"); /* the runner has rung */
            kit[c] = SLEEPS
         fi
       }
#ifdef KIT_LOOKS_WITH_BELL_ON
    /* Mutation: the kit, its bell on, takes the WAKE it sees on the page (its record comes). */
    :: kit[c] == SLEEPS && looked < SPIN_LOOKS -> d_step {
         looked++;
         printf("kit%d C4: turn is %d\n", c, turn[c]);
         if
         :: turn[c] == t + 2 -> looked = 0; kit[c] = WOKEN
         :: else -> skip
         fi
       }
#endif
    :: kit[c] == SLEEPS && len(to_client[c]) > 0 -> d_step {
         to_client[c] ? WAKE;
         printf("kit%d: receives WAKE\n", c);
         kit[c] = RECEIVED
       }
    /* The WAKE record is for this very wait. */
    :: kit[c] == RECEIVED -> d_step { assert(turn[c] == t + 2); kit[c] = WOKEN }

    /* The WAKE taken: the kit's clock is the time posted with it. */
    :: kit[c] == WOKEN -> d_step {
         t = t + 2;
         printf("kit%d: woken for %d, now is %d\n", c, t, now[c]);
         assert(now[c] == t);
         kit[c] = INPUT
       }
    /* Input written while the kit slept: the wait returns it, and the client reads it. */
    :: kit[c] == INPUT -> d_step {
         if
         :: input_line[c] -> input_line[c] = false
         :: else -> skip
         fi;
         waits++;
         kit[c] = RUNS
       }
    od
  } unless { death[c] != ALIVE };
  /* The client's end of the channel closes, after every record it sent. A killed client's
     channel has been closed by the runner already. (What a gone client held is forgotten, so
     that its runs differ only in what it left behind.) */
  atomic {
    t = 0;
    waits = 0;
    looked = 0;
    rung = false;
    sleeps = false;
    kit[c] = GONE;
    printf("kit%d: gone\n", c);
    if
    :: death[c] != KILLED -> to_runner[c] ! END
    :: else -> skip
    fi
  }
}

/* ---- The runner: vorlik-run's event loop ------------------------------------------------ */

/* The event loop's first steps on channel c: each reads or writes one thing of it. */

/* ReadRecords: a record, or the end of the socket. */
inline read_record() {
  to_runner[c] ? record;
  if
  :: record == END ->
     printf("runner%d: reads the end\n", c);
     /* A client that ended by itself has read every WAKE record it was sent. */
     assert(death[c] != ALIVE || len(to_client[c]) == 0);
     serving[c] = CLOSED;
     c = 0;
     at = IDLE
  :: else -> printf("runner%d: reads WAIT\n", c); at = CHECKS
  fi;
  record = 0
}

/* The WAIT whose bell R7 took back, from the event loop: still on the page, not yet taken. */
inline take_back() {
  assert(turn[c] == runner_turn[c] + 1);
  at = TAKE
}

/* vorlik_page_post_wake, its first store (R1): what runner_looks says after this WAKE. */
inline post_wake(how) {
  looks = how;
  runner_looks[c] = looks;
  printf("runner%d R1: runner_looks := %d\n", c, looks);
  at = AFTER_R1
}

/* vorlik_page_waits (R6): the WAIT found on the page is taken, and no record follows. */
inline look_for_wait() {
  printf("runner%d R6: turn is %d\n", c, turn[c]);
  if
  :: turn[c] == runner_turn[c] + 1 -> runner_looked[c] = 0; at = TAKE
  :: else -> runner_looked[c]++; c = 0; at = IDLE
  fi
}

/* vorlik_page_runner_sleeps (R7): the bell on, one more look at the turn, and the bell taken
   back when the WAIT came meanwhile. */
inline stop_looking() {
  runner_looked[c] = 0;
  runner_bell[c] = RING(runner_turn[c] + 1);
  printf("runner%d R7: runner_bell := %d\n", c, runner_bell[c]);
#ifndef NO_SECOND_LOOK_RUNNER
  at = R7_LOOKS
#else
  /* Mutation: the runner sleeps without looking at the turn again. */
  serving[c] = ASLEEP;
  c = 0;
  at = IDLE
#endif
}

/* The runner writes input only to a client that waits. */
#ifndef NO_INPUT
#define INPUT_FOR(k) \
  :: at == IDLE && serving[k] == HOLDS && !input_line[k] && !input_closed[k] -> \
     d_step { input_line[k] = true; printf("runner%d: set-input\n", k) } \
  :: at == IDLE && serving[k] == HOLDS && !input_closed[k] -> \
     d_step { input_closed[k] = true; printf("runner%d: close-input\n", k) }
#else
#define INPUT_FOR(k)
#endif

#ifdef RUNNER_LOOKS_WITH_BELL_ON
/* Mutation: the runner, its bell on, takes the WAIT it sees on the page (its record comes). */
#define RUNNER_LOOK_ASLEEP(k) \
  :: at == IDLE && serving[k] == ASLEEP && runner_looked[k] < SPIN_LOOKS -> \
     d_step { c = k; look_for_wait() }
#else
#define RUNNER_LOOK_ASLEEP(k)
#endif

/* What the event loop may do for channel k: read a record; take the WAIT that R7 took back;
   with a WAIT taken, write input to the client, or answer; look for the next WAIT, or stop. */
#define SERVE(k) \
  :: at == IDLE && OPEN(k) && len(to_runner[k]) > 0 -> d_step { c = k; read_record() } \
  :: at == IDLE && serving[k] == TAKES -> d_step { c = k; take_back() } \
  INPUT_FOR(k) \
  :: at == IDLE && serving[k] == HOLDS -> d_step { c = k; post_wake(LOOKS_NOT) } \
  :: at == IDLE && serving[k] == HOLDS -> d_step { c = k; post_wake(LOOKS) } \
  RUNNER_LOOK_ASLEEP(k) \
  :: at == IDLE && serving[k] == LOOKING && runner_looked[k] < SPIN_LOOKS -> \
     d_step { c = k; look_for_wait() } \
  :: at == IDLE && serving[k] == LOOKING -> d_step { c = k; stop_looking() }

/* The WAKE posted: the runner sleeps for the next WAIT's record, or looks for the WAIT. */
inline answered() {
  if
  :: looks != LOOKS_NOT -> serving[c] = LOOKING
  :: else -> serving[c] = ASLEEP
  fi;
  looks = LOOKS_NOT;
  c = 0;
  at = IDLE
}

proctype Runner() {
  byte at = IDLE;
  byte c = 0; /* the channel being served */
  mtype record = 0;
  bit looks = LOOKS_NOT;
#ifdef RESTART
  bool restarted = false;
#endif

  do
  :: at == IDLE && ALL_FINISHED -> break
  SERVE(0)
#if CHANNELS == 2
  SERVE(1)
#endif
#ifdef RESTART
  /* A restart (TDosCommand::Stop, then a new run): the client killed and reaped, its channel
     closed, a new client on a fresh channel and page. */
  :: at == IDLE && !restarted && OPEN(0) -> d_step {
       /* Left behind, a hang would go unseen: the restart would end it. */
       assert(!HANG(0));
       restarted = true;
       death[0] = KILLED;
       serving[0] = CLOSED;
       printf("runner0: kills the client\n");
       at = REAPS
     }
  :: at == REAPS && kit[0] == GONE ->
     atomic {
       /* The old channel and its page are gone: nothing of them is left to tell runs apart. */
       runner_turn[0] = 0;
       runner_looked[0] = 0;
       turn[0] = 0;
       runner_bell[0] = 0;
       client_bell[0] = 0;
       deadline[0] = 0;
       now[0] = 0;
       runner_looks[0] = 0;
       input_line[0] = false;
       input_closed[0] = false;
       do
       :: len(to_runner[0]) > 0 -> to_runner[0] ? record
       :: len(to_client[0]) > 0 -> to_client[0] ? record
       :: else -> break
       od;
       record = 0;
       serving[1] = ASLEEP;
       at = IDLE;
       printf("runner1: a new client\n");
       run Client(1)
     }
#endif

  /* A WAIT record is only the bell of the WAIT on the page: the one after the last turn handled.
     Anything else the runner calls garbage, and no right kit sends that. */
  :: at == CHECKS -> d_step {
       printf("runner%d: the page shows turn %d\n", c, turn[c]);
       assert(runner_turn[c] % 2 == 0 && turn[c] == runner_turn[c] + 1);
       at = TAKE
     }
  /* TakePageWait: the deadline read is the one posted for this turn. */
  :: at == TAKE -> d_step {
       runner_turn[c]++;
       printf("runner%d: takes the WAIT of %d, deadline %d\n", c, runner_turn[c], deadline[c]);
       assert(deadline[c] == runner_turn[c]);
       serving[c] = HOLDS;
       c = 0;
       at = IDLE
     }

  /* vorlik_page_post_wake after R1: the WAKE of turn runner_turn + 1 at time runner_turn + 1. */
  :: at == R2 -> d_step {
       runner_bell[c] = (looks != LOOKS_NOT -> 0 : RING(runner_turn[c] + 2));
       printf("runner%d R2: runner_bell := %d\n", c, runner_bell[c]);
       at = AFTER_R2
     }
  :: at == R3 -> d_step {
       now[c] = runner_turn[c] + 1;
       printf("runner%d R3: now := %d\n", c, now[c]);
       at = AFTER_R3
     }
  :: at == R4 -> d_step {
       turn[c] = runner_turn[c] + 1;
       printf("runner%d R4: turn := %d\n", c, turn[c]);
       at = AFTER_R4
     }
  :: at == R5 -> d_step {
       runner_turn[c]++;
       printf("runner%d R5: claims client_bell %d for %d", c, client_bell[c], runner_turn[c]);
       if
       :: RINGS_FOR(client_bell[c], runner_turn[c]) ->
          client_bell[c] = 0;
          printf(": won\n");
          at = RINGS_CLIENT
       :: else -> printf(": lost\n"); answered()
       fi
     }
  :: at == RINGS_CLIENT && len(to_client[c]) < 2 -> d_step {
       to_client[c] ! WAKE;
       printf("runner%d: sends WAKE\n", c);
       answered()
     }

  /* R7 after its store: the look at the turn, then the claim. */
  :: at == R7_LOOKS -> d_step {
       printf("runner%d R7: turn is %d\n", c, turn[c]);
       if
       :: turn[c] == runner_turn[c] + 1 -> at = R7_CLAIMS
       :: else -> serving[c] = ASLEEP; c = 0; at = IDLE /* the client's record will ring */
       fi
     }
  :: at == R7_CLAIMS -> d_step {
       printf("runner%d R7: claims runner_bell %d for %d", c, runner_bell[c], runner_turn[c] + 1);
       if
       :: RINGS_FOR(runner_bell[c], runner_turn[c] + 1) ->
          runner_bell[c] = 0;
          printf(": won\n");
          serving[c] = TAKES
       :: else -> printf(": lost\n"); serving[c] = ASLEEP /* the client's record rings */
       fi;
       c = 0;
       at = IDLE
     }
  od
}

/* A client may crash between any two of its steps: at most one crash a run, or none. */
proctype Crash() {
  if
  :: skip
  :: d_step { death[0] == ALIVE -> death[0] = CRASHED; printf("kit0: crashes\n") }
#if CHANNELS == 2
  :: d_step { death[1] == ALIVE && serving[1] != UNOPENED -> death[1] = CRASHED;
                                                             printf("kit1: crashes\n") }
#endif
  fi
}

init {
  atomic {
    /* A fresh page: the runner sleeps in its event loop for the first WAIT. */
    runner_bell[0] = RING(1);
    serving[0] = ASLEEP;
#if CHANNELS == 2
    runner_bell[1] = RING(1);
#endif
#if CLIENTS == 2
    serving[1] = ASLEEP;
#endif
    run Runner();
    run Client(0);
#if CLIENTS == 2
    run Client(1);
#endif
#ifndef NO_CRASH
    run Crash()
#endif
  }
}

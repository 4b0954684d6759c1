-- Minimal game folder until the demo game lands: one state that runs a few
-- frames and ends the main loop.

local frames = 0

local demo = {}

function demo.enter()
	log.info("demo: entered after " .. #argv .. " argument(s)")
end

function demo.update()
	frames = frames + 1
	return frames < 30
end

function demo.render(t)
	return true
end

function demo.leave()
	log.info("demo: ran " .. frames .. " frames")
end

function game_init()
	states.register("demo", demo)
	states.push("demo")
end

function game_close()
	print("demo: game_close")
end
